// The main window's layout: menus, toolbar, status bar, sensor grid and
// firmware panel, each control bound to an overridable handler.
#pragma once

#include <wx/button.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>

class MainFrameBase : public wxFrame {
 public:
  MainFrameBase(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
                const wxString& appDir = wxEmptyString, long style = 0);
  ~MainFrameBase() override = default;

 protected:
  // Defaults: write that the handler is missing and pass the event on.
  virtual void onDiscoverClicked(wxCommandEvent& event);
  virtual void onOpenFirmwareClicked(wxCommandEvent& event);
  virtual void onApplyUpdatesClicked(wxCommandEvent& event);
  // Quit menu item and the frame's close event.
  virtual void onQuitClicked(wxEvent& event);
  virtual void onAboutClicked(wxCommandEvent& event);
  virtual void onCellLeftClicked(wxGridEvent& event);
  virtual void onCellSelected(wxGridEvent& event);
  virtual void onSelectAllClicked(wxCommandEvent& event);
  virtual void onStopClicked(wxCommandEvent& event);
  virtual void onRunSettingsClicked(wxCommandEvent& event);

  // The application home folder, ending in "/".
  wxString appDir;

  wxMenuBar* mainMenuBar = nullptr;
  wxMenu* fileMenu = nullptr;
  wxMenuItem* discoverMenuItem = nullptr;
  wxMenuItem* openFirmwareMenuItem = nullptr;
  wxMenuItem* selectAllMenuItem = nullptr;
  wxMenuItem* applyUpdatesMenuItem = nullptr;
  wxMenuItem* stopMenuItem = nullptr;
  wxMenuItem* runSettingsMenuItem = nullptr;
  wxMenuItem* quitMenuItem = nullptr;
  wxMenuItem* aboutMenuItem = nullptr;
  wxStatusBar* statusBar = nullptr;
  wxToolBar* toolBar = nullptr;
  int discoverToolId = wxID_NONE;
  int openFirmwareToolId = wxID_NONE;
  int applyUpdatesToolId = wxID_NONE;
  int stopToolId = wxID_NONE;
  int runSettingsToolId = wxID_NONE;
  wxBoxSizer* backgroundSizer = nullptr;
  wxPanel* backgroundPanel = nullptr;
  wxBoxSizer* mainSizer = nullptr;
  wxGrid* sensorGrid = nullptr;
  wxPanel* fwDetailsPanel = nullptr;
  wxFlexGridSizer* fwDetailsSizer = nullptr;
  wxTextCtrl* firmwareFileNameTextCtrl = nullptr;
  wxButton* openFirmwareButton = nullptr;
  wxStaticText* compatibilityText = nullptr;

 private:
  void buildMenus();
  void buildToolBar();
  void buildPanels();
  void buildSensorGrid();
  void buildFirmwarePanel();
  wxBitmap loadImage(const wxString& relativePath) const;
};

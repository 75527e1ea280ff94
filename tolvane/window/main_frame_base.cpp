/*
 * Builds the main window's controls and binds each one to a virtual handler whose default only
 * logs the handler's name and skips the event. The constructor runs its steps in a fixed order.
 * appDir is set in the initializer list before any image loads through loadImage. Then the menus,
 * the status bar, the toolbar and the panels are built, and only after that are the grid and the
 * "..." button bound, since their pointers stay null until buildPanels. A menu item, a toolbar
 * tool and a button can share one handler, so an override in a subclass serves every route to that
 * command.
 */
#include "main_frame_base.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <zsdk/log.h>

#include <string>

#include "accessible_name.h"
#include "app_paths.h"

namespace {

// Assistive technology announces a control by its name and reads its
// tooltip as the description.
void nameControl(wxWindow& control, const wxString& name, const wxString& tip = wxEmptyString) {
  // The tooltip is optional: with an empty tip the control keeps whatever tooltip it had, and only
  // the accessible name is set.
  setAccessibleName(control, name);
  if (!tip.empty()) control.SetToolTip(tip);
}

// Skip lets the event keep propagating, so wxWidgets' default processing still runs; for the close
// event this lets the window close as usual.
void reportMissingHandler(const char* name, wxEvent& event) {
  zsdk::writeLine(std::string("Event handler '") + name + "' not implemented!");
  event.Skip();
}

}  // namespace

// An empty title falls back to "Tolvane", and the style argument is OR-ed with
// wxDEFAULT_FRAME_STYLE, so it can add style bits but never remove the default ones.
MainFrameBase::MainFrameBase(wxWindow* parent, wxWindowID id, const wxString& title,
                             const wxString& appDirArg, long style)
    : wxFrame(parent, id, title.empty() ? wxString("Tolvane") : title, wxDefaultPosition,
              wxSize(991, 562), style | wxDEFAULT_FRAME_STYLE),
      appDir(wxString::FromUTF8(tolvane::withTrailingSlash(appDirArg.utf8_string()))) {
  wxIcon icon;
  // The icon path is resolved against appDir, which the initializer list has already set.
  icon.CopyFromBitmap(loadImage("images/zelmaro-firmware-icon-32x32.png"));
  SetIcon(icon);

  buildMenus();

  statusBar = CreateStatusBar(1, wxSTB_DEFAULT_STYLE, wxID_ANY);
  // A single field of width -1 is variable width, so it fills the whole status bar.
  const int widths[] = {-1};
  statusBar->SetStatusWidths(1, widths);

  buildToolBar();
  buildPanels();

  // These two binds must come after buildPanels, which creates the grid and the button.
  sensorGrid->Bind(wxEVT_GRID_CELL_LEFT_CLICK, &MainFrameBase::onCellLeftClicked, this);
  sensorGrid->Bind(wxEVT_GRID_SELECT_CELL, &MainFrameBase::onCellSelected, this);
  // The button shares its handler with the Open firmware menu item and toolbar tool.
  openFirmwareButton->Bind(wxEVT_BUTTON, &MainFrameBase::onOpenFirmwareClicked, this);
}

wxBitmap MainFrameBase::loadImage(const wxString& relativePath) const {
  // appDir ends in "/", so a relative path such as "images/go-up.png" simply appends to it;
  // wxBITMAP_TYPE_ANY lets wxWidgets detect the image format from the file.
  return wxBitmap(appDir + relativePath, wxBITMAP_TYPE_ANY);
}

void MainFrameBase::buildMenus() {
  mainMenuBar = new wxMenuBar(0);

  fileMenu = new wxMenu();
  // wxID_ANY makes wxWidgets generate each item's id, and the Bind calls below read it back with
  // GetId; the text after the tab is the item's keyboard accelerator.
  discoverMenuItem = fileMenu->Append(
      new wxMenuItem(fileMenu, wxID_ANY, "&Discover\tCtrl+D", "Find connected sensors"));
  openFirmwareMenuItem = fileMenu->Append(
      new wxMenuItem(fileMenu, wxID_ANY, "&Open firmware...\tCtrl+O", "Open firmware file"));
  selectAllMenuItem = fileMenu->Append(
      new wxMenuItem(fileMenu, wxID_ANY, "Select &all\tCtrl+A", "Select all sensors for update"));
  applyUpdatesMenuItem = fileMenu->Append(
      new wxMenuItem(fileMenu, wxID_ANY, "&Apply updates\tCtrl+U", "Upload firmware to sensor"));
  stopMenuItem = fileMenu->Append(new wxMenuItem(
      fileMenu, wxID_ANY, "S&top\tEsc", "Start no further sensor; again: stop waiting for those under way"));
  runSettingsMenuItem = fileMenu->Append(new wxMenuItem(
      fileMenu, wxID_ANY, "&Run settings...\tCtrl+R", "Sensors at once, canary, failure budget, target version"));
  fileMenu->AppendSeparator();
  quitMenuItem =
      fileMenu->Append(new wxMenuItem(fileMenu, wxID_ANY, "&Quit\tCtrl+Q", "Quit application"));
  mainMenuBar->Append(fileMenu, "&File");

  wxMenu* helpMenu = new wxMenu();
  aboutMenuItem = helpMenu->Append(
      new wxMenuItem(helpMenu, wxID_ANY, "&About\tF1", "Information about this application"));
  mainMenuBar->Append(helpMenu, "&Help");

  SetMenuBar(mainMenuBar);

  // Menu events are bound on the frame and filtered by the item id, so each item reaches only its
  // own handler.
  Bind(wxEVT_MENU, &MainFrameBase::onDiscoverClicked, this, discoverMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onOpenFirmwareClicked, this, openFirmwareMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onSelectAllClicked, this, selectAllMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onApplyUpdatesClicked, this, applyUpdatesMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onStopClicked, this, stopMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onRunSettingsClicked, this, runSettingsMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onQuitClicked, this, quitMenuItem->GetId());
  Bind(wxEVT_MENU, &MainFrameBase::onAboutClicked, this, aboutMenuItem->GetId());
  // onQuitClicked takes a plain wxEvent so that it can accept both this wxCloseEvent and the Quit
  // item's wxCommandEvent.
  Bind(wxEVT_CLOSE_WINDOW, &MainFrameBase::onQuitClicked, this);
}

void MainFrameBase::buildToolBar() {
  // wxTB_TEXT shows each tool's label along with its icon.
  toolBar = CreateToolBar(wxTB_HORIZONTAL | wxTB_TEXT, wxID_ANY);
  toolBar->SetToolSeparation(10);
  // Returns the id that wxWidgets generated for the new tool, which the tool events are later
  // bound to.
  const auto addTool = [this](const char* label, const char* image, const char* shortHelp) {
    return toolBar
        ->AddTool(wxID_ANY, label, loadImage(image), wxNullBitmap, wxITEM_NORMAL, shortHelp,
                  wxEmptyString)
        ->GetId();
  };
  discoverToolId = addTool("Discover", "images/view-refresh.png", "Discover available sensors");
  openFirmwareToolId = addTool("Open firmware...", "images/zelmaro-firmware-icon-32x32.png",
                               "Open firmware from disk");
  applyUpdatesToolId =
      addTool("Apply updates", "images/go-up.png", "Upload firmware to selected sensors");
  stopToolId = addTool("Stop", "images/process-stop.png", "Stop the update run (Esc)");
  runSettingsToolId =
      addTool("Run settings...", "images/preferences-system.png", "Sensors at once, canary, failure budget");
  // The stretchable space pushes About to the far end of the toolbar.
  toolBar->AddStretchableSpace();
  const int aboutToolId =
      addTool("About", "images/help-browser.png", "Information about the application");
  // Realize lays out the tools added so far; the toolbar needs it before it shows them.
  toolBar->Realize();

  // Select all and Quit have no tool, so they are reached only through the menu; About's id stays
  // local because nothing else uses it.
  Bind(wxEVT_TOOL, &MainFrameBase::onDiscoverClicked, this, discoverToolId);
  Bind(wxEVT_TOOL, &MainFrameBase::onOpenFirmwareClicked, this, openFirmwareToolId);
  Bind(wxEVT_TOOL, &MainFrameBase::onApplyUpdatesClicked, this, applyUpdatesToolId);
  Bind(wxEVT_TOOL, &MainFrameBase::onStopClicked, this, stopToolId);
  Bind(wxEVT_TOOL, &MainFrameBase::onRunSettingsClicked, this, runSettingsToolId);
  Bind(wxEVT_TOOL, &MainFrameBase::onAboutClicked, this, aboutToolId);
}

void MainFrameBase::buildPanels() {
  wxFont boldFont = GetFont();
  boldFont.MakeBold();

  // The nesting runs from the frame to backgroundSizer, then backgroundPanel, then mainSizer,
  // which holds the two labels, the grid and the firmware panel.
  backgroundSizer = new wxBoxSizer(wxVERTICAL);
  backgroundPanel = new wxPanel(this, wxID_ANY);
  backgroundPanel->SetMinSize(wxSize(700, 70));
  mainSizer = new wxBoxSizer(wxVERTICAL);

  auto* sensorsLabel = new wxStaticText(backgroundPanel, wxID_ANY, "Sensors");
  sensorsLabel->SetFont(boldFont);
  // The controls are created in the same order as they are laid out, and wxWidgets follows
  // creation order for keyboard traversal.
  buildSensorGrid();
  auto* firmwareLabel = new wxStaticText(backgroundPanel, wxID_ANY, "Firmware");
  firmwareLabel->SetFont(boldFont);
  buildFirmwarePanel();

  mainSizer->Add(sensorsLabel, 0, wxLEFT | wxTOP, 10);
  // Proportion 1 gives the grid all the spare height, while the firmware panel keeps its best
  // height.
  mainSizer->Add(sensorGrid, 1, wxALL | wxEXPAND | wxFIXED_MINSIZE, 10);
  mainSizer->Add(firmwareLabel, 0, wxLEFT | wxTOP, 10);
  mainSizer->Add(fwDetailsPanel, 0, wxALL | wxEXPAND, 5);
  backgroundSizer->Add(backgroundPanel, 1, wxEXPAND | wxFIXED_MINSIZE, 10);

  // Each sizer is attached only after it has been filled, and the window then owns it; Layout runs
  // from the innermost sizer outward before the frame is centred.
  fwDetailsPanel->SetSizer(fwDetailsSizer);
  fwDetailsPanel->Layout();
  backgroundPanel->SetSizer(mainSizer);
  backgroundPanel->Layout();
  SetSizer(backgroundSizer);
  Layout();
  Centre(wxBOTH);
}

void MainFrameBase::buildSensorGrid() {
  // The 1x1 initial size is only a start: the real size comes from SetMinSize below and from the
  // sizer.
  sensorGrid = new wxGrid(backgroundPanel, wxID_ANY, wxDefaultPosition, wxSize(1, 1));
  // One row and nine columns, whose labels and widths are set from placeholderColumns.
  sensorGrid->CreateGrid(1, 9);
  sensorGrid->SetRowLabelSize(0);
  sensorGrid->SetColLabelSize(32);
  sensorGrid->EnableEditing(false);
  sensorGrid->EnableGridLines(false);
  sensorGrid->EnableDragRowSize(false);
  sensorGrid->EnableDragGridSize(false);
  sensorGrid->SetSelectionMode(wxGrid::wxGridSelectRows);

  static const struct {
    const char* label;
    int width;  // 0: the grid's default
  } placeholderColumns[] = {
      {"Update", 0},         {"Serial number", 200}, {"Model", 150},
      {"Current FW", 200},   {"Status", 250},        {"StatusCode", 0},
      {"UpdateProgress", 0}, {"Family", 0},          {"Enabled", 0},
  };
  int col = 0;
  // col advances once per entry, so entry i labels column i; a width of 0 leaves that column at
  // the grid's default.
  for (const auto& column : placeholderColumns) {
    sensorGrid->SetColLabelValue(col, column.label);
    if (column.width > 0) sensorGrid->SetColSize(col, column.width);
    ++col;
  }
  sensorGrid->SetMinSize(wxSize(979, 285));
  // No tooltip: over the rows it would pop up at every pause of the pointer.
  nameControl(*sensorGrid, "Sensors found on the network");
  // Hides columns 5 to 8 (StatusCode, UpdateProgress, Family, Enabled), so these bounds must
  // follow the order of placeholderColumns.
  for (int hidden = 5; hidden <= 8; ++hidden) sensorGrid->HideCol(hidden);

  // The rows are made five pixels taller than the default so the larger cell font still fits.
  wxFont cellFont = sensorGrid->GetDefaultCellFont();
  cellFont.MakeLarger();
  sensorGrid->SetDefaultCellFont(cellFont);
  sensorGrid->SetDefaultRowSize(sensorGrid->GetDefaultRowSize() + 5);
}

void MainFrameBase::buildFirmwarePanel() {
  fwDetailsPanel = new wxPanel(backgroundPanel, wxID_ANY);
  // The heights here are left to the font: the controls' best heights, and
  // the panel's from its sizer, are all above the standard 28 and 70.
  fwDetailsPanel->SetMinSize(wxSize(983, wxDefaultCoord));
  // Two rows of four cells (label, spacer, control, button or spacer), with no vertical gap and a
  // 5 px horizontal gap; column 2 takes the spare width.
  fwDetailsSizer = new wxFlexGridSizer(2, 4, 0, 5);
  fwDetailsSizer->AddGrowableCol(2);

  fwDetailsSizer->Add(new wxStaticText(fwDetailsPanel, wxID_ANY, "File"), 0, wxALL, 5);
  // This 40x10 spacer holds column 1 at least 40 px wide for both rows.
  fwDetailsSizer->Add(40, 10, 0, 0, 0);
  firmwareFileNameTextCtrl = new wxTextCtrl(fwDetailsPanel, wxID_ANY, wxEmptyString,
                                            wxDefaultPosition, wxDefaultSize, wxTE_READONLY);
  // The minimum width is set here; the height is left to the font, as the panel's comment says.
  firmwareFileNameTextCtrl->SetMinSize(wxSize(284, wxDefaultCoord));
  nameControl(*firmwareFileNameTextCtrl, "Firmware file", "The firmware file sent to the sensors");
  fwDetailsSizer->Add(firmwareFileNameTextCtrl, 0, wxALL | wxEXPAND, 3);
  openFirmwareButton = new wxButton(fwDetailsPanel, wxID_ANY, "...");
  openFirmwareButton->SetMinSize(wxSize(35, wxDefaultCoord));
  nameControl(*openFirmwareButton, "Open firmware", "Open firmware file");
  fwDetailsSizer->Add(openFirmwareButton, 0, wxALL, 3);

  fwDetailsSizer->Add(new wxStaticText(fwDetailsPanel, wxID_ANY, "Compatibility"), 0, wxALL, 5);
  // The empty 0x0 spacers fill the unused cells, so the compatibility text lines up under the file
  // name in column 2.
  fwDetailsSizer->Add(0, 0, 0, 0, 0);
  compatibilityText = new wxStaticText(fwDetailsPanel, wxID_ANY, wxEmptyString);
  nameControl(*compatibilityText, "Compatibility", "The sensors that the firmware file fits");
  fwDetailsSizer->Add(compatibilityText, 0, wxALL, 5);
  fwDetailsSizer->Add(0, 0, 0, 0, 0);
}

void MainFrameBase::onDiscoverClicked(wxCommandEvent& event) {
  reportMissingHandler("onDiscoverClicked", event);
}
void MainFrameBase::onOpenFirmwareClicked(wxCommandEvent& event) {
  reportMissingHandler("onOpenFirmwareClicked", event);
}
void MainFrameBase::onApplyUpdatesClicked(wxCommandEvent& event) {
  reportMissingHandler("onApplyUpdatesClicked", event);
}
void MainFrameBase::onQuitClicked(wxEvent& event) { reportMissingHandler("onQuitClicked", event); }
void MainFrameBase::onAboutClicked(wxCommandEvent& event) {
  reportMissingHandler("onAboutClicked", event);
}
void MainFrameBase::onCellLeftClicked(wxGridEvent& event) {
  reportMissingHandler("onCellLeftClicked", event);
}
void MainFrameBase::onCellSelected(wxGridEvent& event) {
  reportMissingHandler("onCellSelected", event);
}
void MainFrameBase::onSelectAllClicked(wxCommandEvent& event) {
  reportMissingHandler("onSelectAllClicked", event);
}
void MainFrameBase::onStopClicked(wxCommandEvent& event) { reportMissingHandler("onStopClicked", event); }
void MainFrameBase::onRunSettingsClicked(wxCommandEvent& event) {
  reportMissingHandler("onRunSettingsClicked", event);
}

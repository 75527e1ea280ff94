// A window of its own that lists records of the store in a table: a sensor's
// attempts across runs, or the sensors of one run. Not modal, so the main
// window goes on working; filled once the store has answered.
#pragma once

#include <wx/dialog.h>
#include <wx/listctrl.h>
#include <wx/stattext.h>

#include <vector>

class RecordTableDialog : public wxDialog {
 public:
  RecordTableDialog(wxWindow* parent, const wxString& title, const std::vector<wxString>& columns);

  // Replaces the rows; with none, `emptyText` says why.
  void setRows(const std::vector<std::vector<wxString>>& rows, const wxString& emptyText);

  wxListCtrl* table() const { return m_table; }
  wxString note() const { return m_note->GetLabel(); }

 private:
  wxListCtrl* m_table = nullptr;
  wxStaticText* m_note = nullptr;
};

/*
 * A non-modal dialog holding a status note, a report-style table and a Close button. The caller
 * creates it with the column titles, then calls setRows once the answer has arrived. The dialog
 * destroys itself when closed.
 */
#include "record_table_dialog.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/translation.h>

RecordTableDialog::RecordTableDialog(wxWindow* parent, const wxString& title,
                                     const std::vector<wxString>& columns)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
  auto* sizer = new wxBoxSizer(wxVERTICAL);
  m_note = new wxStaticText(this, wxID_ANY, wxGetTranslation("Asking the store of record..."));
  sizer->Add(m_note, wxSizerFlags().Border(wxALL, 10));
  m_table = new wxListCtrl(this, wxID_ANY, wxDefaultPosition, wxDefaultSize,
                           wxLC_REPORT | wxLC_SINGLE_SEL);
  m_table->SetName(title);
  for (std::size_t i = 0; i < columns.size(); ++i) m_table->AppendColumn(columns[i]);
  // Room for a dozen rows and every column at the window's font.
  const int lineHeight = GetCharHeight();
  // That is 110 character widths by 14 line heights.
  m_table->SetMinSize(wxSize(GetCharWidth() * 110, lineHeight * 14));
  sizer->Add(m_table, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT, 10));
  auto* close = new wxButton(this, wxID_CLOSE);
  close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Close(); });
  // Esc triggers the Close button, which closes the dialog and so destroys it.
  SetEscapeId(wxID_CLOSE);
  sizer->Add(close, wxSizerFlags().Right().Border(wxALL, 10));
  SetSizerAndFit(sizer);
  // Closing ends the window: each one is made for one question.
  Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Destroy(); });
}

void RecordTableDialog::setRows(const std::vector<std::vector<wxString>>& rows, const wxString& emptyText) {
  m_table->DeleteAllItems();
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // A row with no cells still gets an item, with an empty first cell.
    const long item = m_table->InsertItem(static_cast<long>(r), rows[r].empty() ? wxString() : rows[r][0]);
    for (std::size_t c = 1; c < rows[r].size(); ++c) m_table->SetItem(item, static_cast<int>(c), rows[r][c]);
  }
  for (int c = 0; c < m_table->GetColumnCount(); ++c) {
    // With no rows, columns size to their headers alone.
    m_table->SetColumnWidth(c, rows.empty() ? wxLIST_AUTOSIZE_USEHEADER : wxLIST_AUTOSIZE);
    // Never narrower than the header.
    const int content = m_table->GetColumnWidth(c);
    m_table->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
    // For example, content 80 px and header 120 px keep 120, while content 200 px is set back to
    // 200.
    if (content > m_table->GetColumnWidth(c)) m_table->SetColumnWidth(c, content);
  }
  m_note->SetLabel(rows.empty() ? emptyText
                                : wxString::Format(wxGetTranslation("%zu entries, newest first"), rows.size()));
  Layout();
}

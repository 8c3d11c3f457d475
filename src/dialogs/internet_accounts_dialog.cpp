/*
 * Runs a modal settings dialog for the dial-up connection, the mail and FTP accounts and an MQTT
 * panel. The constructor reads the stored Settings once and fills every control from them. Edited
 * gathers the controls back into a Settings copy, and Apply writes this dialog's keys and adds the
 * MQTT panel's result. The two test buttons run at most one AccountTest at a time on a worker
 * thread. The dialog and the worker share that test through a shared_ptr, and the worker queues
 * OnTestDone onto the UI thread through CallAfter. OK, Cancel, closing and the destructor all call
 * StopTest first, so the worker can no longer queue a call once the dialog is leaving.
 */
#include "dialogs/internet_accounts_dialog.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>

#include "app/resource_images.h"
#include "base/app_context.h"
#include "base/process.h"
#include "config/ini_file.h"
#include "delivery/account_check.h"
#include "delivery/dialup_connection.h"
#include "delivery/smtp_client.h"
#include "delivery/socket_client.h"
#include "dialogs/dialog_support.h"
#include "dialogs/mqtt_panel.h"
#include "dialogs/smtp_auth_dialog.h"

namespace qmr {

namespace {

// Width in pixels given to AddLabelledField for every text field of both account groups.
constexpr int kFieldWidth = 240;
// Side in pixels of the picture on the authentication button, to which the loaded bitmap is
// rescaled.
constexpr int kAuthButtonSize = 24;

// The port typed by the user, or 0 when the field holds no valid port.
int PortValue(const wxTextCtrl* field) {
  const std::string text = TrimmedText(field);
  // More than five characters cannot be a port, and the limit also keeps std::stoi from
  // overflowing, so "99999999999" gives 0 here rather than throwing.
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text) {
    // Signs, spaces and letters are refused before std::stoi, which would otherwise read "25a" as
    // 25.
    if (c < '0' || c > '9') return 0;
  }
  const int port = std::stoi(text);
  // Text such as "0" or "70000" passes the digit check but is still out of range, so it yields 0.
  return port >= 1 && port <= 65535 ? port : 0;
}

// Creates a choice control named for its settings key and selects the stored index.
wxChoice* NewChoice(wxWindow* parent, const char* name, std::initializer_list<const char*> items,
                    int value) {
  wxArrayString texts;
  for (const char* item : items) texts.Add(item);
  auto* choice = new wxChoice(parent, wxID_ANY, wxDefaultPosition, wxDefaultSize, texts, 0,
                              wxDefaultValidator, name);
  // A stored index outside the list falls back to the first item, e.g. 7 for a three-item list
  // selects 0.
  choice->SetSelection(value >= 0 && value < static_cast<int>(texts.size()) ? value : 0);
  return choice;
}

wxCheckBox* NewCheckBox(wxWindow* parent, const char* name, const wxString& label, bool value) {
  auto* box = new wxCheckBox(parent, wxID_ANY, label, wxDefaultPosition, wxDefaultSize, 0,
                             wxDefaultValidator, name);
  box->SetValue(value);
  return box;
}

}  // namespace

// One test on its worker thread, shared by the dialog and the worker so that
// either may be the last to let it go. The worker reports to the dialog only
// while the dialog has not let go of it.
struct InternetAccountsDialog::AccountTest {
  // Guards only the dialog pointer below, which StopTest on the UI thread and RunTest on the
  // worker both touch.
  std::mutex lock;
  InternetAccountsDialog* dialog = nullptr;  // under lock; cleared by StopTest
  // True for the mail test and false for the FTP test. OnTestDone uses it to pick which button and
  // status text to restore.
  bool mail = true;
  // Snapshot of the edited controls taken when the test starts, so later edits do not change a
  // running test.
  Settings settings;
  // Set by a second press of the running test's button or by StopTest, and handed to the check
  // function so it can stop waiting.
  std::atomic<bool> cancel{false};
  // Filled in by StartThread; StopTest waits on it.
  ThreadHandle handle{0};
  // Written by the worker before it takes the lock and queues its call, and read only by
  // OnTestDone on the UI thread.
  AccountCheckResult result;
};

// Lays the dialog out top to bottom: the connection group, the mail and FTP groups in one row, the
// MQTT panel, then the OK/Cancel row.
InternetAccountsDialog::InternetAccountsDialog(wxWindow* parent, AppContext& context)
    : wxDialog(parent, wxID_ANY, "Internet account settings", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      context_(context) {
  const Settings s = context_.Settings().Get();
  auto* top = new wxBoxSizer(wxVERTICAL);
  top->Add(BuildConnectionGroup(s), 0, wxEXPAND | wxALL, 8);
  // The two accounts side by side, so the dialog fits a low screen.
  auto* accounts = new wxBoxSizer(wxHORIZONTAL);
  accounts->Add(BuildMailGroup(s), 1, wxEXPAND | wxRIGHT, 8);
  accounts->Add(BuildFtpGroup(s), 1, wxEXPAND);
  top->Add(accounts, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  mqtt_ = new MqttPanel(this, context_);
  top->Add(mqtt_, 0, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 8);
  AddOkCancelRow(this, top, kIdOk, kIdCancel, wxLEFT | wxRIGHT | wxBOTTOM);
  SetSizerAndFit(top);
  CentreOnScreen();

  Bind(wxEVT_BUTTON, &InternetAccountsDialog::OnAuthentication, this, kIdAuthentication);
  Bind(wxEVT_BUTTON, &InternetAccountsDialog::OnOk, this, kIdOk);
  Bind(wxEVT_BUTTON, &InternetAccountsDialog::OnCancel, this, kIdCancel);
  Bind(wxEVT_BUTTON, &InternetAccountsDialog::OnTest, this, kIdTestMail);
  Bind(wxEVT_BUTTON, &InternetAccountsDialog::OnTest, this, kIdTestFtp);
  Bind(wxEVT_CLOSE_WINDOW, &InternetAccountsDialog::OnClose, this);
  // Keeps the port field's hint in step with the chosen mail security.
  mailSecurity_->Bind(wxEVT_CHOICE, &InternetAccountsDialog::OnMailSecurity, this);
}

// Stopping here clears the test's dialog pointer, so a worker still running cannot queue a call on
// a destroyed dialog.
InternetAccountsDialog::~InternetAccountsDialog() { StopTest(); }

wxSizer* InternetAccountsDialog::BuildConnectionGroup(const Settings& s) {
  // The dial-up entries in ascending name order; the stored entry is
  // selected only while it still exists.
  auto* connection = new wxStaticBoxSizer(wxHORIZONTAL, this, "Internet connection");
  wxWindow* box = connection->GetStaticBox();
  connection->Add(
      new wxStaticBitmap(box, wxID_ANY, LoadToolBitmap("tool_accounts", GetBackgroundColour())), 0,
      wxALL, 6);
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(new wxStaticText(box, wxID_ANY,
                               "Choose the connection to dial up if no internet \n"
                               "connection avaliable when motion is detected"),
              0, wxBOTTOM, 6);
  dialup_ = new wxChoice(box, wxID_ANY, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                         wxDefaultValidator, "DIALUP");
  DialupConnection& dialup = context_.Dialup();
  dialup.RefreshEntries();
  for (const auto& [name, entry] : dialup.Entries()) {
    // dialupNames_ keeps the names in the same order as the choice items, so Edited maps a
    // selected index back to the name without converting the displayed text.
    dialupNames_.push_back(name);
    const int index = dialup_->Append(wxString::FromUTF8(name));
    // When no entry matches the stored name, the choice is left with no selection, which Edited
    // stores as an empty entry.
    if (name == s.dialup) dialup_->SetSelection(index);
  }
  column->Add(dialup_, 0, wxEXPAND | wxBOTTOM, 6);
  hangup_ = NewCheckBox(box, "HANGUP", "Hangup after transfer", s.hangup);
  column->Add(hangup_);
  connection->Add(column, 1, wxEXPAND | wxALL, 6);
  return connection;
}

wxSizer* InternetAccountsDialog::BuildMailGroup(const Settings& s) {
  auto* mail = new wxStaticBoxSizer(wxVERTICAL, this, "Email account");
  wxWindow* box = mail->GetStaticBox();
  wxFlexGridSizer* grid = NewFieldGrid(2, 6);
  mailTo_ = AddLabelledField(box, grid, "Mail to:    ", "MAILTO", s.mailTo, kFieldWidth);
  mailFrom_ = AddLabelledField(box, grid, "Mail from:  ", "MAILFROM", s.mailFrom, kFieldWidth);
  // The server field holds the host; its port has a field of its own and,
  // left empty, follows the security choice.
  std::string host;
  int port = 0;
  SplitHostPort(s.mailServer, host, port);
  // When no port is split off, the field shows the stored text unchanged. Otherwise it shows the
  // host alone and the port goes to its own field.
  if (port == 0) host = s.mailServer;
  mailServer_ = AddLabelledField(box, grid, "SMTP server:", "MAILSERVER", host, kFieldWidth);

  grid->Add(new wxStaticText(box, wxID_ANY, "Security:"), 0, wxALIGN_CENTER_VERTICAL);
  auto* securityRow = new wxBoxSizer(wxHORIZONTAL);
  mailSecurity_ = NewChoice(box, "MAILSECURITY", {"None", "STARTTLS", "SSL/TLS"}, s.mailSecurity);
  securityRow->Add(mailSecurity_, 1, wxALIGN_CENTER_VERTICAL);
  securityRow->Add(new wxStaticText(box, wxID_ANY, "Port:"), 0,
                   wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 8);
  // Sized for six digits plus padding. The field stays empty when no port was stored, so the hint
  // shows through.
  mailPort_ = new wxTextCtrl(box, wxID_ANY, port > 0 ? wxString::Format("%d", port) : wxString(),
                             wxDefaultPosition, wxSize(GetTextExtent("999999").x + 24, -1), 0,
                             wxDefaultValidator, "MAILPORT");
  // The hint shows the default port for the stored security choice, and OnMailSecurity changes it
  // when the choice changes.
  mailPort_->SetHint(wxString::Format("%u", SmtpClient::DefaultPort(s.mailSecurity)));
  securityRow->Add(mailPort_, 0, wxALIGN_CENTER_VERTICAL);
  grid->Add(securityRow, 1, wxEXPAND);
  mail->Add(grid, 0, wxEXPAND | wxALL, 6);

  auto* authRow = new wxBoxSizer(wxHORIZONTAL);
  mailAuth_ = NewCheckBox(box, "MAILAUTH", "Server need authentication", s.mailAuth);
  authRow->Add(mailAuth_, 0, wxALIGN_CENTER_VERTICAL);
  // The login picture is drawn at 32 x 32; the button shows it at 24 x 24.
  wxImage picture = LoadToolBitmap("tool_accounts", GetBackgroundColour()).ConvertToImage();
  // A bitmap that failed to load is not rescaled and is passed to the button as it is.
  if (picture.IsOk()) picture.Rescale(kAuthButtonSize, kAuthButtonSize, wxIMAGE_QUALITY_HIGH);
  authRow->Add(new wxBitmapButton(box, kIdAuthentication, wxBitmap(picture)), 0,
               wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  mail->Add(authRow, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  mailVerify_ =
      NewCheckBox(box, "MAILVERIFY", "Check the server's certificate (TLS)", s.mailVerify);
  mail->Add(mailVerify_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  mail->Add(BuildTestRow(box, kIdTestMail, "Send test mail", mailStatus_, "MAILTESTSTATUS"), 0,
            wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  // BuildTestRow does not return its button, so the button is found by its id inside the group
  // box. The cast holds because BuildTestRow made a wxButton with this id.
  testMail_ = static_cast<wxButton*>(box->FindWindow(kIdTestMail));
  return mail;
}

wxSizer* InternetAccountsDialog::BuildFtpGroup(const Settings& s) {
  auto* ftp = new wxStaticBoxSizer(wxVERTICAL, this, "FTP account");
  wxWindow* box = ftp->GetStaticBox();
  wxFlexGridSizer* grid = NewFieldGrid(2, 6);
  ftpServer_ = AddLabelledField(box, grid, "FTP server: ", "FTPSERVER", s.ftpServer, kFieldWidth);
  ftpUser_ = AddLabelledField(box, grid, "User name:  ", "FTPUSER", s.ftpUser, kFieldWidth);
  ftpPasswd_ = AddLabelledField(box, grid, "Password:   ", "FTPPASSWD", s.ftpPasswd, kFieldWidth,
                                wxTE_PASSWORD);
  ftpDir_ = AddLabelledField(box, grid, "Remote Dir.:", "FTPDIR", s.ftpDir, kFieldWidth);
  grid->Add(new wxStaticText(box, wxID_ANY, "Mode:"), 0, wxALIGN_CENTER_VERTICAL);
  ftpMode_ = NewChoice(box, "FTPMODE", {"Passive (active if refused)", "Active", "Passive only"},
                       s.ftpMode);
  grid->Add(ftpMode_, 1, wxEXPAND);
  grid->Add(new wxStaticText(box, wxID_ANY, "Security:"), 0, wxALIGN_CENTER_VERTICAL);
  ftpSecurity_ =
      NewChoice(box, "FTPSECURITY", {"None", "Explicit TLS (AUTH TLS)", "Implicit TLS (FTPS)"},
                s.ftpSecurity);
  grid->Add(ftpSecurity_, 1, wxEXPAND);
  ftp->Add(grid, 0, wxEXPAND | wxALL, 6);
  ftpVerify_ = NewCheckBox(box, "FTPVERIFY", "Check the server's certificate (TLS)", s.ftpVerify);
  ftp->Add(ftpVerify_, 0, wxLEFT | wxRIGHT | wxBOTTOM, 6);
  ftp->Add(BuildTestRow(box, kIdTestFtp, "Test FTP", ftpStatus_, "FTPTESTSTATUS"), 0,
           wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 6);
  testFtp_ = static_cast<wxButton*>(box->FindWindow(kIdTestFtp));
  return ftp;
}

// Builds one test row, a button and an ellipsized status text, and hands the new status text back
// through the reference.
wxBoxSizer* InternetAccountsDialog::BuildTestRow(wxWindow* parent, int id, const wxString& label,
                                                 wxStaticText*& status, const char* statusName) {
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  auto* button = new wxButton(parent, id, label);
  // Wide enough for either label it shows.
  const wxSize fit = button->GetBestSize();
  const wxSize cancel = GetTextExtent("Cancel test");
  // The label switches to "Cancel test" while a test runs. Sizing the button for the wider of the
  // two labels, plus 32 pixels of padding, keeps the row from changing width.
  button->SetMinSize(wxSize(std::max(fit.x, cancel.x + 32), -1));
  row->Add(button, 0, wxALIGN_CENTER_VERTICAL);
  status = new wxStaticText(parent, wxID_ANY, wxString(), wxDefaultPosition, wxDefaultSize,
                            wxST_ELLIPSIZE_END, statusName);
  row->Add(status, 1, wxALIGN_CENTER_VERTICAL | wxLEFT, 8);
  return row;
}

// Starts from the stored settings so that keys this dialog does not show keep their values. Both
// Apply and OnTest use the result.
Settings InternetAccountsDialog::Edited() const {
  Settings s = context_.Settings().Get();
  const int selected = dialup_->GetSelection();
  const bool listed = selected >= 0 && selected < static_cast<int>(dialupNames_.size());
  // A selection of -1 (nothing chosen or no entries) falls outside dialupNames_ and gives an empty
  // entry.
  s.dialup = listed ? TrimSpaces(dialupNames_[selected]) : std::string();
  s.hangup = hangup_->GetValue();
  s.mailServer = TrimmedText(mailServer_);
  // A port typed into the server field as well wins over the port field.
  std::string host;
  int typedPort = 0;
  SplitHostPort(s.mailServer, host, typedPort);
  const int port = PortValue(mailPort_);
  // With "smtp.example.org" in the server field and "2525" in the port field, the result is
  // "smtp.example.org:2525". A server field of "smtp.example.org:465" keeps 465 whatever the port
  // field holds. An empty server field stays empty even when a port is typed.
  if (port > 0 && typedPort == 0 && !s.mailServer.empty()) {
    s.mailServer += ':';
    s.mailServer += std::to_string(port);
  }
  s.mailFrom = TrimmedText(mailFrom_);
  s.mailTo = TrimmedText(mailTo_);
  s.mailAuth = mailAuth_->GetValue();
  // A choice with no selection reports -1, which is stored as 0, the first item.
  s.mailSecurity = mailSecurity_->GetSelection() < 0 ? 0 : mailSecurity_->GetSelection();
  s.mailVerify = mailVerify_->GetValue();
  s.ftpServer = TrimmedText(ftpServer_);
  s.ftpUser = TrimmedText(ftpUser_);
  s.ftpDir = TrimmedText(ftpDir_);
  s.ftpPasswd = TrimmedText(ftpPasswd_);
  s.ftpMode = ftpMode_->GetSelection() < 0 ? 0 : ftpMode_->GetSelection();
  s.ftpSecurity = ftpSecurity_->GetSelection() < 0 ? 0 : ftpSecurity_->GetSelection();
  s.ftpVerify = ftpVerify_->GetValue();
  return s;
}

// Returns the sum of the settings writer's Commit result and the MQTT panel's Apply result.
int InternetAccountsDialog::Apply() {
  // Only this dialog's keys are taken over: the login dialog it opened has
  // stored its own two already. Nothing selected (no entries, or the stored
  // one is gone) clears the entry, which turns dialling off.
  const Settings s = Edited();
  SettingsWriter writer(context_, keys::kInternet);
  writer.Put("DIALUP", &Settings::dialup, s.dialup);
  writer.Put("HANGUP", &Settings::hangup, s.hangup);
  writer.Put("MAILSERVER", &Settings::mailServer, s.mailServer);
  writer.Put("MAILFROM", &Settings::mailFrom, s.mailFrom);
  writer.Put("MAILTO", &Settings::mailTo, s.mailTo);
  writer.Put("MAILAUTH", &Settings::mailAuth, s.mailAuth);
  writer.Put("FTPSERVER", &Settings::ftpServer, s.ftpServer);
  writer.Put("FTPUSER", &Settings::ftpUser, s.ftpUser);
  writer.Put("FTPDIR", &Settings::ftpDir, s.ftpDir);
  // The FTP password goes through PutPassword, unlike every other key here.
  writer.PutPassword("FTPPASSWD", &Settings::ftpPasswd, s.ftpPasswd);
  writer.Put("MAILSECURITY", &Settings::mailSecurity, s.mailSecurity);
  writer.Put("MAILVERIFY", &Settings::mailVerify, s.mailVerify);
  writer.Put("FTPMODE", &Settings::ftpMode, s.ftpMode);
  writer.Put("FTPSECURITY", &Settings::ftpSecurity, s.ftpSecurity);
  writer.Put("FTPVERIFY", &Settings::ftpVerify, s.ftpVerify);
  return writer.Commit() + mqtt_->Apply();
}

// Changes only the hint. A port the user has typed stays as it is.
void InternetAccountsDialog::OnMailSecurity(wxCommandEvent&) {
  const int security = mailSecurity_->GetSelection();
  mailPort_->SetHint(wxString::Format("%u", SmtpClient::DefaultPort(security)));
}

// Both test buttons land here. While a test runs, its own button reads "Cancel test" and the other
// button is disabled, so a press with test_ set can only mean cancel.
void InternetAccountsDialog::OnTest(wxCommandEvent& event) {
  if (test_) {
    // The running test's button reads "Cancel test".
    test_->cancel.store(true);
    (test_->mail ? mailStatus_ : ftpStatus_)->SetLabel("Cancelling...");
    return;
  }
  auto test = std::make_shared<AccountTest>();
  test->dialog = this;
  test->mail = event.GetId() == kIdTestMail;
  // Unsaved edits are tested without being stored.
  test->settings = Edited();
  wxButton* button = test->mail ? testMail_ : testFtp_;
  wxStaticText* status = test->mail ? mailStatus_ : ftpStatus_;
  // The worker receives its own reference and drops it when done.
  auto* reference = new std::shared_ptr<AccountTest>(test);
  if (!StartThread(&InternetAccountsDialog::RunTest, reference, test->handle)) {
    delete reference;
    status->SetLabel("The test could not be started.");
    return;
  }
  // CallAfter only queues OnTestDone, so even a worker that finishes at once is handled after this
  // handler has returned and test_ is set.
  test_ = std::move(test);
  button->SetLabel("Cancel test");
  (test_->mail ? testFtp_ : testMail_)->Disable();
  status->SetLabel(test_->mail ? "Sending a test mail..." : "Uploading a test file...");
}

// Runs on the worker thread. The unique_ptr deletes the worker's shared_ptr on return, and if the
// dialog has already let go, that frees the AccountTest.
void InternetAccountsDialog::RunTest(void* job) {
  const std::unique_ptr<std::shared_ptr<AccountTest>> reference(
      static_cast<std::shared_ptr<AccountTest>*>(job));
  AccountTest& test = **reference;
  // The blocking check runs without holding the lock, so StopTest can clear the dialog pointer
  // while it runs.
  test.result = test.mail ? SendTestMail(test.settings, &test.cancel)
                          : TestFtpUpload(test.settings, &test.cancel);
  // Queued for the user-interface thread. A dialog that has let go of the
  // test is not called; pending calls of a dialog go with it.
  std::lock_guard<std::mutex> lock(test.lock);
  if (InternetAccountsDialog* dialog = test.dialog) {
    // A raw pointer is queued rather than a shared_ptr, so a pending call does not keep the test
    // alive. OnTestDone only compares it with test_ before using it.
    const AccountTest* done = &test;
    dialog->CallAfter([dialog, done] { dialog->OnTestDone(done); });
  }
}

void InternetAccountsDialog::OnTestDone(const AccountTest* done) {
  // Only the test in hand: a stopped test has been let go already.
  if (!test_ || test_.get() != done) return;
  // Moving out clears test_ so a new test may start. The local copy keeps the AccountTest alive
  // until the end of this method.
  const std::shared_ptr<AccountTest> test = std::move(test_);
  const bool mail = test->mail;
  (mail ? testMail_ : testFtp_)->SetLabel(mail ? "Send test mail" : "Test FTP");
  (mail ? testFtp_ : testMail_)->Enable();
  // A short word beside the button; the whole result goes into the box.
  const bool cancelled = test->cancel.load();
  wxString summary = cancelled ? "Cancelled." : "Failed.";
  // Success wins over a cancel that came too late to stop the check. For example, a cancel pressed
  // just as the mail went out still reads "Test mail sent.".
  if (test->result.ok) summary = mail ? "Test mail sent." : "FTP account works.";
  (mail ? mailStatus_ : ftpStatus_)->SetLabel(summary);
  // The full message goes to a message box posted through the app context, with an icon chosen by
  // success.
  context_.PostMessageBox(test->result.message, mail ? "Send test mail" : "Test FTP",
                          kMsgOk | (test->result.ok ? kMsgIconInformation : kMsgIconError));
}

// The order matters: clearing the pointer under the lock first means the worker can no longer
// queue a call, and then cancelling and waiting let it end.
void InternetAccountsDialog::StopTest() {
  if (!test_) return;
  {
    std::lock_guard<std::mutex> lock(test_->lock);
    test_->dialog = nullptr;
  }
  test_->cancel.store(true);
  // Every wait of the test looks at the cancel flag; only a name lookup
  // cannot be cut short, and the worker then finishes on its own.
  WaitForThreadEnd(test_->handle, 10000, "account test");
  test_.reset();
}

void InternetAccountsDialog::OnAuthentication(wxCommandEvent&) {
  // Modal, and its return value is not used.
  SmtpAuthDialog dialog(this, context_);
  dialog.ShowModal();
}

void InternetAccountsDialog::OnOk(wxCommandEvent&) {
  // Stopping first means no test result arrives after the dialog has ended. Apply then reads the
  // controls, which still exist.
  StopTest();
  // The count returned by Apply is not checked, and the dialog closes either way.
  Apply();
  FinishDialog(this, wxID_OK);
}

void InternetAccountsDialog::OnCancel(wxCommandEvent&) {
  StopTest();
  FinishDialog(this, wxID_CANCEL);
}

void InternetAccountsDialog::OnClose(wxCloseEvent& event) {
  StopTest();
  // Skip lets the default close handling go on after the test is stopped.
  event.Skip();
}

}  // namespace qmr

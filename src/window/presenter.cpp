#include "window/presenter.h"

#include <chrono>
#include <fstream>
#include <utility>

#include "history/history.h"
#include "shortening/input_encoding.h"
#include "shortening/run_object.h"
#include "window/history_window.h"
#include "window/window_model.h"

namespace brevimo::window {

SettingsLoad LoadWindowSettings(const std::filesystem::path& named) {
  return LoadSettings(FindSettingsSource(named, DefaultSettingsPath(), InstalledSettingsPath()));
}

MainPresenter::MainPresenter(MainView& view, DispatchingWaiter& waiter, Settings settings,
                             std::string_view lineSeparator)
    : view_(view),
      waiter_(waiter),
      settings_(std::move(settings)),
      catalogue_(BuildCatalogue(settings_)),
      lineSeparator_(lineSeparator),
      run_(RunShortening),
      historyPath_(DefaultHistoryPath()) {}

void MainPresenter::OnGenerateClicked() {
  if (runs_.IsClosed()) return;
  // An empty address would cost every service a request and wipe the links shown.
  const std::string address = TrimInput(view_.ReadInputBox());
  if (address.empty()) {
    ShowMessage(std::string(kEmptyAddress), false);
    return;
  }
  const RunTracker::Ticket ticket = runs_.Begin();
  const int total = static_cast<int>(catalogue_.size());
  ReportCollector reports;
  // A superseded run shows no more progress: the newer one has taken the display over.
  reports.finished = [this, ticket, total](int done) {
    if (!runs_.StopRequested(ticket)) ShowProgress(done, total);
  };
  UpdateBusyCursor();
  ShowProgress(0, total);
  const int lines =
      run_(catalogue_, view_, ClickRunOptions(settings_, waiter_, limits_, runs_, ticket, reports));
  const bool finished = !runs_.StopRequested(ticket);
  const bool noLink = runs_.End(ticket, lines);
  UpdateBusyCursor();
  if (finished) ShowProgress(0, 0);
  RecordRun(address, reports.reports);
  // A link left out by its check is never dropped silently: the user is told which and why.
  std::string leftOut = LeftOutText(reports.reports, lineSeparator_);
  if (noLink) {
    std::string text = NoLinkText(reports.reports, lineSeparator_, catalogue_);
    if (!leftOut.empty()) text += lineSeparator_ + leftOut;
    ShowMessage(text, false);
  } else if (finished && !leftOut.empty()) {
    ShowMessage(leftOut, false);
  }
}

void MainPresenter::OnSupportClicked() { OpenLink(SupportLink(settings_)); }

void MainPresenter::OnOutputDoubleClicked(std::string_view boxText, int line) {
  if (const std::optional<std::string> link = LinkOnLine(boxText, line)) OnLinkDoubleClicked(*link);
}

void MainPresenter::OnLinkDoubleClicked(const std::string& link) {
  if (IsClosed()) return;
  view_.CopyText(link);
  view_.ShowCopiedNote();
}

void MainPresenter::OnHistoryClicked() {
  if (!IsClosed()) view_.ShowHistoryWindow();
}

void MainPresenter::OnLinkAction(LinkAction action, std::string_view boxText, int line) {
  if (IsClosed()) return;
  if (action == LinkAction::kCopyAllLinks) {
    if (std::string all = AllLinksText(boxText); !all.empty()) view_.CopyText(all);
    return;
  }
  if (const std::optional<std::string> link = LinkOnLine(boxText, line))
    OnLinkAction(action, *link);
}

void MainPresenter::OnLinkAction(LinkAction action, const std::string& link) {
  if (IsClosed()) return;
  switch (action) {
    case LinkAction::kCopyLink:
      view_.CopyText(link);
      break;
    case LinkAction::kOpenLink:
      OpenLink(link);
      break;
    case LinkAction::kShowQr:
      if (const auto code = QrForLink(link)) {
        view_.ShowQrWindow(link, *code);
      } else {
        ShowMessage(std::string(kNoQrCode) + lineSeparator_ + QrErrorText(code.error(), link),
                    true);
      }
      break;
    case LinkAction::kCopyAllLinks:
      break;
  }
}

void MainPresenter::RecordRun(std::string_view address, const std::vector<ServiceReport>& reports) {
  // A run stopped before any service answered has nothing to keep.
  if (reports.empty() || !settings_.historyKeep || historyPath_.empty()) return;
  std::string line = HistoryLine(RunObject(address, reports),
                                 HistoryTime(std::chrono::system_clock::now()), "window");
  const auto appended = HistoryFile(historyPath_).Append(line, settings_.historyMaxEntries);
  if (!appended) {
    if (!historyWarned_) {
      historyWarned_ = true;
      ShowMessage(std::string(kHistoryUnwritable) + lineSeparator_ + appended.error().message,
                  true);
    }
    return;
  }
  lastRecorded_ = std::move(line);
  if (!IsClosed()) view_.HistoryRecorded();
}

void MainPresenter::OpenLink(const std::string& link) {
  if (openUrl_ ? openUrl_(link) : view_.OpenUrl(link)) return;
  OnLinkOpenFailed(link);
}

void MainPresenter::OnLinkOpenFailed(const std::string& link) {
  ShowMessage(std::string(kNoBrowser) + lineSeparator_ + link, true);
}

bool MainPresenter::OnSaveQr(const std::string& link, const std::filesystem::path& file) {
  const auto code = QrForLink(link);
  if (code) {
    const std::string png = PngFile(DrawQr(*code, kQrFilePixelsPerModule));
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (out.write(png.data(), static_cast<std::streamsize>(png.size())) && out.flush()) return true;
  }
  const std::u8string name = file.u8string();
  ShowMessage(std::string(kSaveFailed) + lineSeparator_ + std::string(name.begin(), name.end()),
              true);
  return false;
}

void MainPresenter::ShowSettingsError(const std::string& error) {
  if (error.empty()) return;
  ShowMessage(std::string(kSettingsError) + lineSeparator_ + error, true);
}

void MainPresenter::Close() {
  ShowProgress(0, 0);
  // Every wait ends now; the runs waiting in them stop without touching a control.
  runs_.Close();
  waiter_.Abandon();
  UpdateBusyCursor();
}

void MainPresenter::UpdateBusyCursor() {
  const bool busy = runs_.Busy();
  if (busy == busyCursorShown_) return;
  busyCursorShown_ = busy;
  view_.ShowBusyCursor(busy);
}

void MainPresenter::ShowProgress(int done, int total) {
  if (runs_.IsClosed() || (total == 0 && !progressShown_)) return;
  progressShown_ = total > 0;
  view_.ShowProgress(done, total);
}

void MainPresenter::ShowMessage(const std::string& text, bool warning) {
  if (runs_.IsClosed()) return;
  view_.ShowMessage(text, warning);
}

}  // namespace brevimo::window

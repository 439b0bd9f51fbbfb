#include "window/presenter.h"

#include <utility>

#include "shortening/input_encoding.h"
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
      run_(RunShortening) {}

void MainPresenter::OnGenerateClicked() {
  if (runs_.IsClosed()) return;
  // An empty address would cost every service a request and wipe the links shown.
  if (TrimInput(view_.ReadInputBox()).empty()) {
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

void MainPresenter::OnSupportClicked() {
  const std::string link = SupportLink(settings_);
  if (openUrl_ ? openUrl_(link) : view_.OpenUrl(link)) return;
  OnSupportLinkFailed();
}

void MainPresenter::OnSupportLinkFailed() {
  ShowMessage(std::string(kNoBrowser) + lineSeparator_ + SupportLink(settings_), true);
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

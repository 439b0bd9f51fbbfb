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
      run_(RunShortening),
      openUrl_([this](const std::string& link) { return view_.OpenUrl(link); }) {}

void MainPresenter::OnGenerateClicked() {
  if (runs_.IsClosed()) return;
  // An empty address would cost every service a request and wipe the links shown.
  if (TrimInput(view_.ReadInputBox()).empty()) {
    ShowMessage(std::string(kEmptyAddress), false);
    return;
  }
  const RunTracker::Ticket ticket = runs_.Begin();
  ReportCollector reports;
  UpdateBusyCursor();
  const int lines =
      run_(catalogue_, view_, ClickRunOptions(settings_, waiter_, limits_, runs_, ticket, reports));
  const bool noLink = runs_.End(ticket, lines);
  UpdateBusyCursor();
  if (noLink) ShowMessage(NoLinkText(reports.reports, lineSeparator_, catalogue_), false);
}

void MainPresenter::OnSupportClicked() {
  const std::string link = SupportLink(settings_);
  if (openUrl_(link)) return;
  ShowMessage(std::string(kNoBrowser) + lineSeparator_ + link, true);
}

void MainPresenter::ShowSettingsError(const std::string& error) {
  if (error.empty()) return;
  ShowMessage(std::string(kSettingsError) + lineSeparator_ + error, true);
}

void MainPresenter::Close() {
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

void MainPresenter::ShowMessage(const std::string& text, bool warning) {
  if (runs_.IsClosed()) return;
  view_.ShowMessage(text, warning);
}

}  // namespace brevimo::window

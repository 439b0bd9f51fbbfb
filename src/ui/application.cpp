#include "ui/application.h"

#include <QApplication>
#include <QIcon>
#include <iostream>

#include "net/http_request.h"
#include "shortening/settings.h"
#include "ui/main_window.h"

namespace brevimo {

int RunApplication(int argc, char** argv, const ApplicationHooks& hooks) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("brevimo"));
  QApplication::setDesktopFileName(QStringLiteral("brevimo"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/brevimo.png")));

  SettingsLoad load = LoadSettings(DefaultSettingsPath(), false);
  if (!load.error.empty()) std::cerr << "brevimo: " << load.error << '\n';

  int status = 0;
  {
    MainWindow window(std::move(load.settings));
    window.show();
    window.activateWindow();
    if (hooks.afterShow) hooks.afterShow(window);
    status = QApplication::exec();
  }
  CancelAllHttpRequests();
  return status;
}

}  // namespace brevimo

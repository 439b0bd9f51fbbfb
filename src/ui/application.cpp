#include "ui/application.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/version.h"
#include "demo/demo_services.h"
#include "net/http_request.h"
#include "settings/settings.h"
#include "ui/main_window.h"
#include "window/presenter.h"

namespace brevimo {
namespace {

constexpr char kUsage[] =
    "Usage: brevimo [--config FILE] [--with-demo-services] [--help | --version]\n"
    "\n"
    "Opens the Brevimo window: type one long web address and click \"生成短网址\" to get a\n"
    "short link from each URL-shortening service the settings name, one per line.\n"
    "\n"
    "Settings, the first found, as for brevimo-cli: $XDG_CONFIG_HOME/brevimo/brevimo.ini (or\n"
    "~/.config/brevimo/brevimo.ini); the public services file installed with the program,\n"
    "PREFIX/share/brevimo/public.ini; else the built-in values (the twelve services at the local\n"
    "demo stand-ins). Qt's own options (-platform, -style, ...) apply.\n"
    "\n"
    "      --config FILE         read the settings from FILE instead (it must exist)\n"
    "      --with-demo-services  run local stand-ins of the services inside the window and ask\n"
    "                            them, whatever the settings say (links work while it is open)\n"
    "  -h, --help                show this help and exit\n"
    "      --version             show the version and exit\n";

constexpr char kWithDemoServices[] = "--with-demo-services";

// --help and --version are answered before anything else; nullopt when neither was given.
std::optional<int> AnswerInformationOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage << std::flush;
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "brevimo " << kVersion << '\n' << std::flush;
      return 0;
    }
  }
  return std::nullopt;
}

bool IsSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

// Why there is certainly no display, before Qt tries one; empty when there may be one.
std::string MissingDisplay(int argc, char** argv) {
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
  if (IsSet("QT_QPA_PLATFORM") || IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY")) return {};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) {
      return {};
    }
  }
  return "neither DISPLAY nor WAYLAND_DISPLAY is set (QT_QPA_PLATFORM=offscreen needs none)";
#else
  (void)argc;
  (void)argv;
  return {};
#endif
}

// While the application starts, the platform plugin's messages are held back: when no plugin
// can start, Qt ends the program through a fatal message, which becomes one line on standard
// error and exit status 1; when one starts, the held messages go out as usual.
struct HeldMessage {
  QtMsgType type;
  std::string category;
  QString text;
};
QtMessageHandler previousHandler = nullptr;
std::vector<HeldMessage> heldMessages;

void StartupMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::string category = context.category != nullptr ? context.category : "";
  if (type == QtFatalMsg) {
    QString detail =
        heldMessages.empty() ? text.section(QLatin1Char('\n'), 0, 0) : heldMessages.front().text;
    std::fprintf(stderr, "brevimo: no display: %s (no Qt platform plugin could start)\n",
                 detail.trimmed().toLocal8Bit().constData());
    std::fflush(stderr);
    std::_Exit(1);
  }
  if (category.rfind("qt.qpa", 0) == 0) {
    heldMessages.push_back({type, category, text});
  } else if (previousHandler != nullptr) {
    previousHandler(type, context, text);
  }
}

void ReleaseHeldMessages() {
  qInstallMessageHandler(previousHandler);
  for (const HeldMessage& message : heldMessages) {
    const QMessageLogContext context(nullptr, 0, nullptr, message.category.c_str());
    if (previousHandler != nullptr) previousHandler(message.type, context, message.text);
  }
  heldMessages.clear();
}

bool HasArgument(int argc, char** argv, const char* wanted) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], wanted) == 0) return true;
  }
  return false;
}

// The FILE of --config FILE or --config=FILE: empty when not given; none when it is given
// without a FILE.
std::optional<std::string> ConfigArgument(int argc, char** argv) {
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    if (argument == "--config") {
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return std::nullopt;
      file = argv[++i];
    } else if (argument.starts_with("--config=")) {
      file = argument.substr(9);
      if (file.empty()) return std::nullopt;
    }
  }
  return file;
}

// Demo mode: the stand-ins run inside this process for as long as the window is open, and the
// window asks them whatever the settings file says.
int RunWindow(QApplication& app, const ApplicationHooks& hooks, bool demoMode,
              const std::string& configFile) {
  QApplication::setApplicationName(QStringLiteral("brevimo"));
  QApplication::setDesktopFileName(QStringLiteral("brevimo"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/brevimo.png")));
  const std::unique_ptr<QTranslator> translations = LoadQtTranslations(QLocale());
  if (translations) app.installTranslator(translations.get());

  std::unique_ptr<DemoServices> demo;
  if (demoMode) {
    auto started = DemoServices::StartForWindow();
    if (!started) {
      std::cerr << "brevimo: demo services: " << started.error() << '\n';
      const std::string text = std::string(window::kDemoServicesError) + started.error();
      QMessageBox::warning(nullptr, QString::fromUtf8(window::kCaption),
                           QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
      return 1;
    }
    demo = std::move(*started);
  }
  SettingsLoad load = demo ? SettingsLoad(demo->PointSettings())
                           : window::LoadWindowSettings(std::filesystem::path(configFile));
  if (!load) std::cerr << "brevimo: " << load.error() << '\n';
  // Once per run, as brevimo-cli does: a file that holds keys should be its owner's alone.
  if (load && !demo) {
    const SettingsSource source = FindSettingsSource(
        std::filesystem::path(configFile), DefaultSettingsPath(), InstalledSettingsPath());
    if (const auto warning = SecretsExposedWarning(source.path, *load))
      std::cerr << "brevimo: warning: " << *warning << '\n';
  }

  int status = 0;
  {
    MainWindow window(load ? std::move(*load) : BuiltInSettings());
    if (demo) {
      window.setWindowTitle(QString::fromUtf8(window::kDemoCaption));
      window.Presenter().SetHistoryPath(demo->HistoryPath());
    }
    window.show();
    window.activateWindow();
    if (!load) window.Presenter().ShowSettingsError(load.error());
    if (hooks.afterShow) hooks.afterShow(window);
    status = QApplication::exec();
  }
  if (translations) app.removeTranslator(translations.get());
  return status;
}

}  // namespace

std::unique_ptr<QTranslator> LoadQtTranslations(const QLocale& locale) {
  const QString directories[] = {
      QLibraryInfo::path(QLibraryInfo::TranslationsPath),
      QCoreApplication::applicationDirPath() + QStringLiteral("/translations"),
  };
  for (const QString& directory : directories) {
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), directory)) {
      return translator;
    }
  }
  return nullptr;
}

int RunApplication(int argc, char** argv, const ApplicationHooks& hooks) {
  if (const std::optional<int> answered = AnswerInformationOptions(argc, argv)) return *answered;
  const std::optional<std::string> configFile = ConfigArgument(argc, argv);
  if (!configFile) {
    std::cerr << "brevimo: --config needs a FILE\nTry 'brevimo --help'.\n";
    return 2;
  }
  if (const std::string missing = MissingDisplay(argc, argv); !missing.empty()) {
    std::cerr << "brevimo: no display: " << missing << '\n';
    return 1;
  }

  previousHandler = qInstallMessageHandler(StartupMessageHandler);
  QApplication app(argc, argv);
  ReleaseHeldMessages();

  const int status = RunWindow(app, hooks, HasArgument(argc, argv, kWithDemoServices), *configFile);
  CancelAllHttpRequests();
  return status;
}

}  // namespace brevimo

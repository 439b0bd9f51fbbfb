// brevimo_ui_driver: the window program with a scripted user, for tests and tools.
//
//   --close-during-wait MS   click "生成短网址", press Esc MS later while the run waits; prints
//                            "close-to-exit-ms N" (from the Esc to the end of shutdown)
//   --screenshot DIR         type an address, run once, save DIR/main-page.png and
//                            DIR/about-page.png; then, back on the main page, the output box's
//                            menu opened on the first link (DIR/output-menu.png, the screen
//                            around the window and the menu) and that link's QR window
//                            (DIR/qr-window.png); then the history window opened from that
//                            menu's "历史记录…" (DIR/history-window.png); then close
//   --report MS              MS after the window shows, print "message: TITLE | TEXT" for each
//                            message box open on it (line breaks as " / ") and
//                            "menu: ACTION | ACTION ..." for the input box's context menu,
//                            then close
//   --report-demo MS         the same for the window in demo mode (--with-demo-services),
//                            with a first line "title: TITLE"
//
// Settings come from the usual INI file, as for brevimo itself.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTableView>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ui/application.h"
#include "ui/history_window.h"
#include "ui/main_window.h"

namespace {

template <typename T = QWidget>
T* Control(brevimo::MainWindow& window, const char* name) {
  return window.findChild<T*>(QString::fromUtf8(name));
}

void PressEscape(brevimo::MainWindow& window) {
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : &window;
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(target, &press);
}

int Usage() {
  std::fprintf(stderr,
               "usage: brevimo_ui_driver --close-during-wait MS | --screenshot DIR | --report MS | "
               "--report-demo MS\n");
  return 2;
}

void Report(brevimo::MainWindow& window, bool withTitle) {
  if (withTitle) std::printf("title: %s\n", window.windowTitle().toUtf8().constData());
  for (const QMessageBox* box : window.findChildren<QMessageBox*>()) {
    if (!box->isVisible()) continue;
    QString text = box->text();
    text.replace(QLatin1Char('\n'), QStringLiteral(" / "));
    std::printf("message: %s | %s\n", box->windowTitle().toUtf8().constData(),
                text.toUtf8().constData());
  }
  QMenu* menu = Control<QLineEdit>(window, "编辑框1")->createStandardContextMenu();
  QStringList actions;
  for (const QAction* action : menu->actions()) {
    if (!action->isSeparator()) actions << action->text();
  }
  delete menu;
  std::printf("menu: %s\n", actions.join(QStringLiteral(" | ")).toUtf8().constData());
  std::fflush(stdout);
}

// A right click on the output box's first line, as the user would; the screen around the window
// and its menu once both are drawn; then the QR window of that line, then the history window
// with its first row selected, and the window closes.
void ShootMenuAndQrWindow(brevimo::MainWindow& window, const QString& dir) {
  auto* box = Control<QPlainTextEdit>(window, "编辑框2");
  const QPoint at = box->cursorRect(QTextCursor(box->document()->firstBlock())).center() +
                    QPoint(box->viewport()->width() / 3, 0);
  QContextMenuEvent click(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
  QApplication::sendEvent(box->viewport(), &click);
  QTimer::singleShot(500, &window, [&window, dir] {
    QMenu* menu = nullptr;
    for (QMenu* each : window.findChildren<QMenu*>(QStringLiteral("linkMenu"))) {
      if (each->isVisible()) menu = each;
    }
    bool saved = false;
    if (menu != nullptr) {
      const QRect area = window.geometry().united(menu->geometry());
      saved = window.screen()
                  ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
                  .save(dir + QStringLiteral("/output-menu.png"));
      menu->actions().at(3)->trigger();  // 显示二维码…
    }
    if (!saved) std::fprintf(stderr, "driver: could not write the menu's screenshot\n");
    QTimer::singleShot(500, &window, [&window, dir] {
      auto* qr = window.findChild<QWidget*>(QStringLiteral("qrWindow"));
      if (qr == nullptr || !qr->grab().save(dir + QStringLiteral("/qr-window.png"))) {
        std::fprintf(stderr, "driver: could not write the QR window's screenshot\n");
      }
      if (qr != nullptr) qr->close();
      window.Presenter().OnHistoryClicked();
      QTimer::singleShot(500, &window, [&window, dir] {
        auto* history = window.findChild<brevimo::HistoryWindow*>();
        if (history != nullptr) {
          auto* list = history->findChild<QTableView*>(
              QString::fromLatin1(brevimo::HistoryWindow::kListName));
          list->selectRow(0);
          list->setFocus();
          history->repaint();
        }
        if (history == nullptr ||
            !history->grab().save(dir + QStringLiteral("/history-window.png"))) {
          std::fprintf(stderr, "driver: could not write the history window's screenshot\n");
        }
        window.close();
      });
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const std::string mode = argv[1];
  const std::string argument = argv[2];
  int qtArgc = 1;  // Qt sees no options of the driver's own

  QElapsedTimer sinceClose;
  brevimo::ApplicationHooks hooks;
  if (mode == "--close-during-wait") {
    const int delayMs = std::atoi(argument.c_str());
    hooks.afterShow = [delayMs, &sinceClose](brevimo::MainWindow& window) {
      QTimer::singleShot(delayMs, &window, [&window, &sinceClose] {
        if (window.Waiter().ActiveWaits() == 0) {
          std::fprintf(stderr, "driver: no request was waiting at the close\n");
        }
        sinceClose.start();
        PressEscape(window);
      });
      QTimer::singleShot(0, &window, [&window] {
        Control<QLineEdit>(window, "编辑框1")->setText(QStringLiteral("example.com/a"));
        Control<QPushButton>(window, "按钮1")->click();
      });
    };
  } else if (mode == "--screenshot") {
    const QString dir = QString::fromLocal8Bit(argument.c_str());
    hooks.afterShow = [dir](brevimo::MainWindow& window) {
      QTimer::singleShot(200, &window, [&window, dir] {
        QDir().mkpath(dir);
        Control<QLineEdit>(window, "编辑框1")
            ->setText(QStringLiteral("example.com/articles/2024/how-short-links-work"));
        window.Presenter().OnGenerateClicked();
        Control<QPushButton>(window, "按钮1")->setFocus();
        window.repaint();
        bool saved = window.grab().save(dir + QStringLiteral("/main-page.png"));
        Control<QTabWidget>(window, "选择夹1")->setCurrentIndex(1);
        window.repaint();
        saved = window.grab().save(dir + QStringLiteral("/about-page.png")) && saved;
        if (!saved) std::fprintf(stderr, "driver: could not write the screenshots\n");
        Control<QTabWidget>(window, "选择夹1")->setCurrentIndex(0);
        ShootMenuAndQrWindow(window, dir);
      });
    };
  } else if (mode == "--report" || mode == "--report-demo") {
    const int delayMs = std::atoi(argument.c_str());
    const bool demo = mode == "--report-demo";
    if (demo) {
      argv[1] = const_cast<char*>("--with-demo-services");
      qtArgc = 2;
    }
    hooks.afterShow = [delayMs, demo](brevimo::MainWindow& window) {
      QTimer::singleShot(delayMs, &window, [&window, demo] {
        Report(window, demo);
        window.close();
      });
    };
  } else {
    return Usage();
  }

  const int status = brevimo::RunApplication(qtArgc, argv, hooks);
  if (sinceClose.isValid()) {
    std::printf("close-to-exit-ms %lld\n", static_cast<long long>(sinceClose.elapsed()));
  }
  return status;
}

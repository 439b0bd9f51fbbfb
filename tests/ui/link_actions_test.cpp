// The output box's link actions in the Qt window, under the offscreen platform: the double-click
// copy and its note, the context menu (items, their state, each action, opened by the mouse or
// the keyboard) and the QR window (one that follows the chosen line, a crisp code, the copied
// image, the saved file read back by zbarimg, Esc).
#include "window/link_actions.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <optional>
#include <string>

#include "settings/settings.h"
#include "ui/main_window.h"
#include "ui/qr_window.h"

namespace brevimo {
namespace {

QString U(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The box's lines: links with '&', '%' and CJK, a line of white space between them.
const char* const kLines[] = {"https://is.gd/a&b=1", "   ", "https://例子.测试/短?q=%E4%BD%A0",
                              "http://v.gd/c?x=1&y=2"};
constexpr int kBlankLine = 1;
constexpr int kBelowText = -1;  // the pointer under the last line

std::optional<std::string> LinkOf(int line) {
  if (line < 0 || line == kBlankLine) return std::nullopt;
  return kLines[line];
}

// Every pixel of `a` as grey as the same one of `b`.
bool SameGrey(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      if (qGray(a.pixel(x, y)) != qGray(b.pixel(x, y))) return false;
    }
  }
  return true;
}

}  // namespace

class LinkActionsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<MainWindow> window_;
  QPlainTextEdit* box_ = nullptr;

  // The window with kLines in its output box.
  MainWindow& Shown() {
    window_ = std::make_unique<MainWindow>(BuiltInSettings());
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get())) qWarning("window not active");
    box_ = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"));
    for (const char* line : kLines)
      window_->AppendLine(std::string(line) + "\r\n", Encoding::kUtf8);
    return *window_;
  }

  // A point of the box's viewport on `line`, or below the text.
  QPoint PointOn(int line) const {
    if (line == kBelowText) return {40, box_->viewport()->height() - 10};
    QTextCursor cursor(box_->document()->findBlockByNumber(line));
    return box_->cursorRect(cursor).center() + QPoint(30, 0);
  }

  QMenu* OpenMenuWithMouse(int line) {
    const QPoint at = PointOn(line);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box_->viewport()->mapToGlobal(at));
    QApplication::sendEvent(box_->viewport(), &event);
    return ShownMenu();
  }

  QMenu* ShownMenu() const {
    // The menu is made once and kept, hidden between uses.
    for (QMenu* menu : window_->findChildren<QMenu*>(QStringLiteral("linkMenu"))) {
      if (menu->isVisible()) return menu;
    }
    return nullptr;
  }

  // The menu's action for `action`.
  static QAction* Item(QMenu* menu, window::LinkAction action) {
    const auto items = window::LinkMenuItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (items[i].action == action) return menu->actions().at(static_cast<qsizetype>(i));
    }
    return nullptr;
  }

  QrWindow* Qr() const { return window_->findChild<QrWindow*>(); }

  QString Clipboard() const { return QGuiApplication::clipboard()->text(); }

  int Messages() const {
    int shown = 0;
    for (const QMessageBox* box : window_->findChildren<QMessageBox*>()) shown += box->isVisible();
    return shown;
  }

 private slots:
  void cleanup() {
    QToolTip::hideText();
    window_.reset();
  }

  // A double-click copies the line's link and shows the note; the box keeps its text and gets
  // no selection. On a line without a link nothing happens.
  void doubleClickCopiesTheLink_data() {
    QTest::addColumn<int>("line");
    QTest::newRow("ampersand") << 0;
    QTest::newRow("CJK and percent") << 2;
    QTest::newRow("blank line") << kBlankLine;
    QTest::newRow("below the text") << kBelowText;
  }
  void doubleClickCopiesTheLink() {
    QFETCH(int, line);
    Shown();
    const QString before = box_->toPlainText();
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QTest::mouseDClick(box_->viewport(), Qt::LeftButton, {}, PointOn(line));
    const std::optional<std::string> link = LinkOf(line);
    QCOMPARE(Clipboard(), link ? U(*link) : QStringLiteral("untouched"));
    QCOMPARE(QToolTip::isVisible() && QToolTip::text() == U(window::kCopied), link.has_value());
    QVERIFY(!box_->textCursor().hasSelection());
    QCOMPARE(box_->toPlainText(), before);
    QCOMPARE(Messages(), 0);
  }

  // The menu: the four link items in order, a separator, then the box's standard items; the
  // items that need a link are enabled on a link only, "复制全部链接" while the box holds one.
  void menuItemsAndTheirState_data() {
    QTest::addColumn<int>("line");
    QTest::addColumn<bool>("empty");  // the box cleared first
    QTest::newRow("on a link") << 0 << false;
    QTest::newRow("on the blank line") << kBlankLine << false;
    QTest::newRow("below the text") << kBelowText << false;
    QTest::newRow("empty box") << 0 << true;
  }
  void menuItemsAndTheirState() {
    QFETCH(int, line);
    QFETCH(bool, empty);
    MainWindow& window = Shown();
    if (empty) window.ClearOutputBox();
    QMenu* menu = OpenMenuWithMouse(line);
    QVERIFY(menu != nullptr);
    const QList<QAction*> actions = menu->actions();
    const auto items = window::LinkMenuItems();
    QVERIFY(actions.size() > static_cast<qsizetype>(items.size()) + 1);
    for (std::size_t i = 0; i < items.size(); ++i) {
      const QAction* action = actions[static_cast<qsizetype>(i)];
      QCOMPARE(action->text(), U(items[i].caption));
      const bool onLink = !empty && LinkOf(line).has_value();
      QCOMPARE(action->isEnabled(), items[i].needsLink ? onLink : !empty);
    }
    QVERIFY(actions[static_cast<qsizetype>(items.size())]->isSeparator());
    QStringList standard;
    for (const QAction* action : actions.mid(static_cast<qsizetype>(items.size()) + 1)) {
      standard << action->objectName();
    }
    QVERIFY2(standard.contains("edit-copy") && standard.contains("select-all"),
             qPrintable(standard.join(',')));
    menu->close();
  }

  // Each item does its part, with the line the menu was opened on.
  void menuActions_data() {
    QTest::addColumn<int>("action");  // a window::LinkAction
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("clipboard");  // expected; empty: unchanged
    QTest::addColumn<QString>("opened");     // the link handed to the browser call
    QTest::addColumn<QString>("qr");         // the QR window's link
    const QString all = U(std::string(kLines[0]) + "\r\n" + kLines[2] + "\r\n" + kLines[3]);
    QTest::newRow("copy this link")
        << int(window::LinkAction::kCopyLink) << 2 << U(kLines[2]) << QString() << QString();
    QTest::newRow("copy all, CR LF")
        << int(window::LinkAction::kCopyAllLinks) << kBlankLine << all << QString() << QString();
    QTest::newRow("open") << int(window::LinkAction::kOpenLink) << 3 << QString() << U(kLines[3])
                          << QString();
    QTest::newRow("show QR code") << int(window::LinkAction::kShowQr) << 0 << QString() << QString()
                                  << U(kLines[0]);
  }
  void menuActions() {
    QFETCH(int, action);
    QFETCH(int, line);
    QFETCH(QString, clipboard);
    QFETCH(QString, opened);
    QFETCH(QString, qr);
    MainWindow& window = Shown();
    QStringList offered;
    window.Presenter().SetOpenUrl([&](const std::string& link) {
      offered << U(link);
      return true;
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QMenu* menu = OpenMenuWithMouse(line);
    QVERIFY(menu != nullptr);
    Item(menu, static_cast<window::LinkAction>(action))->trigger();
    QCOMPARE(Clipboard(), clipboard.isEmpty() ? QStringLiteral("untouched") : clipboard);
    QCOMPARE(offered, opened.isEmpty() ? QStringList() : QStringList{opened});
    QCOMPARE(Qr() != nullptr && Qr()->isVisible(), !qr.isEmpty());
    if (!qr.isEmpty()) QCOMPARE(U(Qr()->Link()), qr);
    QCOMPARE(Messages(), 0);
  }

  // The menu key and Shift+F10 open the menu for the caret's line; Ctrl+C still copies the
  // selection.
  void keyboard() {
    Shown();
    box_->setFocus();
    struct Case {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int caretLine;
    };
    for (const Case& each :
         {Case{Qt::Key_Menu, Qt::NoModifier, 2}, Case{Qt::Key_F10, Qt::ShiftModifier, 3},
          Case{Qt::Key_Menu, Qt::NoModifier, kBlankLine}}) {
      QTextCursor caret(box_->document()->findBlockByNumber(each.caretLine));
      caret.movePosition(QTextCursor::Right);
      box_->setTextCursor(caret);
      QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
      QTest::keyClick(box_, each.key, each.modifiers);
      QMenu* menu = ShownMenu();
      QVERIFY(menu != nullptr);
      QAction* copy = Item(menu, window::LinkAction::kCopyLink);
      const std::optional<std::string> link = LinkOf(each.caretLine);
      QCOMPARE(copy->isEnabled(), link.has_value());
      copy->trigger();
      QCOMPARE(Clipboard(), link ? U(*link) : QStringLiteral("untouched"));
      menu->close();
    }
    QTextCursor selection(box_->document()->findBlockByNumber(3));
    selection.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, 4);
    box_->setTextCursor(selection);
    QTest::keyClick(box_, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(Clipboard(), QStringLiteral("http"));
    QVERIFY(ShownMenu() == nullptr);
  }

  // The QR window: its title and link, a code drawn at a whole number (at least 4) of device
  // pixels per module and nothing smoothed; one window, which a second "显示二维码…" turns to
  // the new line, also after Esc closed it.
  void qrWindowFollowsTheLine() {
    MainWindow& window = Shown();
    for (int line : {0, 2, 3}) {
      window.Presenter().OnLinkAction(window::LinkAction::kShowQr,
                                      box_->toPlainText().toStdString(), line);
      QrWindow* qr = Qr();
      QVERIFY(qr != nullptr);
      QCOMPARE(window.findChildren<QrWindow*>().size(), 1);
      QVERIFY(qr->isVisible());
      QCOMPARE(qr->windowTitle(), U(window::kQrTitle));
      auto* text = qr->findChild<QLineEdit*>(QrWindow::kLinkName);
      QCOMPARE(text->text(), U(kLines[line]));
      QVERIFY(text->isReadOnly());
      const auto code = QrForLink(kLines[line]);
      QVERIFY(code.has_value());
      QVERIFY(qr->PixelsPerModule() >= kMinPixelsPerModule);
      const QPixmap shown = qr->findChild<QLabel*>(QrWindow::kImageName)->pixmap();
      QCOMPARE(shown.devicePixelRatio(), qr->devicePixelRatioF());
      QVERIFY(SameGrey(shown.toImage(), QrWindow::ToQImage(DrawQr(*code, qr->PixelsPerModule()))));
      for (const char* name : {QrWindow::kCopyName, QrWindow::kSaveName, QrWindow::kCloseName}) {
        QVERIFY2(qr->findChild<QPushButton*>(name) != nullptr, name);
      }
      QTest::keyClick(qr, Qt::Key_Escape);
      QVERIFY(!qr->isVisible());
    }
  }

  // "复制图片" puts the code at 8 pixels per module on the clipboard; "保存为 PNG…" suggests the
  // link's file name in the save dialog and writes the file there, which zbarimg reads back as
  // the exact link; a cancelled dialog writes nothing.
  void qrImageCopiedAndSaved_data() {
    QTest::addColumn<int>("line");
    QTest::newRow("ampersand") << 0;
    QTest::newRow("CJK and percent") << 2;
  }
  void qrImageCopiedAndSaved() {
    QFETCH(int, line);
    MainWindow& window = Shown();
    const std::string link = kLines[line];
    window.Presenter().OnLinkAction(window::LinkAction::kShowQr, box_->toPlainText().toStdString(),
                                    line);
    QrWindow* qr = Qr();
    QVERIFY(qr != nullptr);
    const auto code = QrForLink(link);
    QVERIFY(code.has_value());

    QGuiApplication::clipboard()->clear();
    qr->findChild<QPushButton*>(QrWindow::kCopyName)->click();
    QVERIFY(SameGrey(QGuiApplication::clipboard()->image(),
                     QrWindow::ToQImage(DrawQr(*code, kQrFilePixelsPerModule))));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("saved.png"));
    QString suggested;
    QString filter;
    // The dialog is modal: it is driven from a timer while it runs.
    QTimer::singleShot(0, qr, [&] {
      for (int i = 0;
           i < 200 && qobject_cast<QFileDialog*>(QApplication::activeModalWidget()) == nullptr;
           ++i) {
        QTest::qWait(10);
      }
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr) return;
      suggested = dialog->selectedFiles().value(0);
      filter = dialog->selectedNameFilter();
      dialog->selectFile(file);
      static_cast<QDialog*>(dialog)->accept();  // QFileDialog::accept, as the Save button
    });
    qr->findChild<QPushButton*>(QrWindow::kSaveName)->click();
    QCOMPARE(QFileInfo(suggested).fileName(), U(window::SuggestedQrFileName(link)));
    QCOMPARE(filter, U(window::kPngFilter));
    QVERIFY(QFileInfo::exists(file));
    QCOMPARE(Messages(), 0);

    if (QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
      QSKIP("zbarimg is not installed");
    }
    QProcess zbar;
    zbar.start(QStringLiteral("zbarimg"), {"--quiet", "--raw", file});
    QVERIFY(zbar.waitForFinished(20'000));
    QCOMPARE(QString::fromUtf8(zbar.readAllStandardOutput()), U(link) + '\n');

    qr->SetAskFile([&](QWidget*, const QString& offered) {
      suggested = offered;
      return QString();
    });
    qr->findChild<QPushButton*>(QrWindow::kSaveName)->click();
    QCOMPARE(QFileInfo(suggested).fileName(), U(window::SuggestedQrFileName(link)));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"saved.png"});
    QCOMPARE(Messages(), 0);
  }
};

}  // namespace brevimo

QTEST_MAIN(brevimo::LinkActionsTest)
#include "link_actions_test.moc"

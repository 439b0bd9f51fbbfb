// The history window of the Qt window, under the offscreen platform, on a small history file:
// opened from the output box's menu (one window, raised again), its rows and cells as the list
// shows them, the search and the count line, the link actions on a row, the CSV export, the
// clearing after a question, a run recorded while it is open, and its closing.
#include "ui/history_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QToolTip>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "history/history.h"
#include "settings/settings.h"
#include "ui/main_window.h"
#include "ui/qr_window.h"
#include "window/history_window.h"
#include "window/link_actions.h"

namespace brevimo {
namespace {

QString U(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The fixture, oldest first: an address holding a comma with one link, an entry without links,
// and the newest with a link holding '&' and one with CJK (checked: verified, not verified).
constexpr const char* kCommaAddress = "https://example.com/a,b?x=1";
constexpr const char* kNoLinkAddress = "https://example.org/无链接";
constexpr const char* kNewestAddress = "https://Example.com/news?q=1&r=2";
constexpr const char* kAmpLink = "https://is.gd/x&y";
constexpr const char* kCjkLink = "https://例子.测试/短";
constexpr const char* kCommaLink = "https://v.gd/abc";
constexpr const char* kNewestTime = "2026-12-18T11:02:03Z";

// The rows newest first: the newest entry's two links, the entry without links, the oldest.
struct ShownRow {
  const char* address;  // empty on an entry's later rows
  const char* link;     // none on the entry without links
};
const ShownRow kRows[] = {{kNewestAddress, kAmpLink},
                          {"", kCjkLink},
                          {kNoLinkAddress, nullptr},
                          {kCommaAddress, kCommaLink}};
constexpr int kNoLinkRow = 2;

nlohmann::json Link(int service, const char* name, const char* link, std::optional<bool> verified) {
  nlohmann::json object = {{"service", service}, {"link", link}, {"name", name}};
  if (verified) object["verified"] = *verified;
  return object;
}

void WriteFixture(const std::filesystem::path& path) {
  const HistoryFile file(path);
  const auto add = [&](const char* time, const char* address, nlohmann::json links) {
    const nlohmann::json run = {
        {"address", address}, {"links", std::move(links)}, {"failures", nlohmann::json::array()}};
    QVERIFY(file.Append(HistoryLine(run.dump(), time, "window"), 1000).has_value());
  };
  add("2026-12-16T08:00:00Z", kCommaAddress,
      nlohmann::json::array({Link(2, "vgd", kCommaLink, std::nullopt)}));
  add("2026-12-17T09:30:00Z", kNoLinkAddress, nlohmann::json::array());
  add(kNewestTime, kNewestAddress,
      nlohmann::json::array({Link(1, "isgd", kAmpLink, true), Link(3, "dagd", kCjkLink, false)}));
}

}  // namespace

class HistoryWindowTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<MainWindow> window_;
  std::filesystem::path historyPath_;

  // The main window with a link in its output box, its history at the fixture.
  MainWindow& Shown() {
    dir_ = std::make_unique<QTemporaryDir>();
    historyPath_ = std::filesystem::path(dir_->path().toStdString()) / "history.jsonl";
    WriteFixture(historyPath_);
    window_ = std::make_unique<MainWindow>(BuiltInSettings());
    window_->Presenter().SetHistoryPath(historyPath_);
    window_->show();
    window_->activateWindow();
    if (!QTest::qWaitForWindowActive(window_.get())) qWarning("window not active");
    window_->AppendLine("https://is.gd/box\r\n", Encoding::kUtf8);
    return *window_;
  }

  // The output box's menu, opened on its first line.
  QMenu* OutputMenu() {
    auto* box = window_->findChild<QPlainTextEdit*>(QStringLiteral("编辑框2"));
    const QPoint at = box->cursorRect(QTextCursor(box->document()->firstBlock())).center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, box->viewport()->mapToGlobal(at));
    QApplication::sendEvent(box->viewport(), &event);
    for (QMenu* menu : window_->findChildren<QMenu*>(QStringLiteral("linkMenu"))) {
      if (menu->isVisible()) return menu;
    }
    return nullptr;
  }

  // The history window, opened through the output box's menu.
  HistoryWindow* Opened() {
    if (window_ == nullptr) Shown();
    QMenu* menu = OutputMenu();
    if (menu == nullptr) return nullptr;
    QAction* item = menu->findChild<QAction*>(QStringLiteral("historyAction"));
    if (item == nullptr) return nullptr;
    item->trigger();
    menu->close();
    return History();
  }

  HistoryWindow* History() const { return window_->findChild<HistoryWindow*>(); }
  template <typename T>
  T* Part(const char* name) const {
    return History()->findChild<T*>(QString::fromLatin1(name));
  }
  QTableView* List() const { return Part<QTableView>(HistoryWindow::kListName); }
  QString CountLine() const { return Part<QLabel>(HistoryWindow::kCountName)->text(); }
  // The text the list shows in a cell.
  QString CellText(int row, window::HistoryColumn column) const {
    return List()->model()->index(row, static_cast<int>(column)).data().toString();
  }
  QString Clipboard() const { return QGuiApplication::clipboard()->text(); }

  QPoint RowPoint(int row) const {
    return List()->visualRect(List()->model()->index(row, 3)).center();
  }

  // As the system sends it: a click, then the double-click (QTest's alone is not preceded by one).
  void DoubleClick(int row) {
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, RowPoint(row));
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, RowPoint(row));
  }

  QMenu* RowMenuWithMouse(int row) {
    const QPoint at = row < 0 ? QPoint(10, List()->viewport()->height() - 5) : RowPoint(row);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, List()->viewport()->mapToGlobal(at));
    QApplication::sendEvent(List()->viewport(), &event);
    auto* menu = Part<QMenu>(HistoryWindow::kMenuName);
    return menu != nullptr && menu->isVisible() ? menu : nullptr;
  }
  static QAction* Item(QMenu* menu, window::LinkAction action) {
    for (QAction* each : menu->actions()) {
      for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
        if (item.action == action && each->text() == U(item.caption)) return each;
      }
    }
    return nullptr;
  }

  // Answers the next question box with `button` once it shows; its text and default button noted.
  void AnswerQuestion(QMessageBox::StandardButton button, QString* text, bool* defaultNo) {
    QTimer::singleShot(0, History(), [=] {
      QMessageBox* box = nullptr;
      for (int i = 0; i < 200 && box == nullptr; ++i) {
        box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) QTest::qWait(10);
      }
      if (box == nullptr) return;
      *text = box->text();
      *defaultNo = box->defaultButton() == box->button(QMessageBox::No);
      box->button(button)->click();
    });
  }

  std::string FileText() const {
    QFile file(QString::fromStdString(historyPath_.string()));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
  }

 private slots:
  void cleanup() {
    QToolTip::hideText();
    window_.reset();
    dir_.reset();
  }

  // "历史记录…" follows the link items after a separator, enabled also on an empty box; it opens
  // the one history window, which a second use raises again after Esc closed it; closing the
  // main window closes it.
  void menuItemOpensOneWindow() {
    MainWindow& window = Shown();
    window.ClearOutputBox();
    QMenu* menu = OutputMenu();
    QVERIFY(menu != nullptr);
    const auto items = window::LinkMenuItems();
    const QList<QAction*> actions = menu->actions();
    const auto at = static_cast<qsizetype>(items.size());
    QVERIFY(actions[at]->isSeparator());
    QCOMPARE(actions[at + 1]->text(), U(window::kHistoryMenuCaption));
    QVERIFY(actions[at + 1]->isEnabled());
    QVERIFY(actions[at + 2]->isSeparator());
    menu->close();

    HistoryWindow* history = Opened();
    QVERIFY(history != nullptr);
    QVERIFY(history->isVisible());
    QVERIFY(history->isWindow());
    QVERIFY(!history->isModal());
    QCOMPARE(history->parentWidget(), &window);
    QCOMPARE(history->windowTitle(), U(window::kHistoryTitle));
    QCOMPARE(Part<QLineEdit>(HistoryWindow::kSearchName)->placeholderText(),
             U(window::kHistorySearchCue));
    QCOMPARE(Part<QPushButton>(HistoryWindow::kExportName)->text(), U(window::kExportCsvCaption));
    QCOMPARE(Part<QPushButton>(HistoryWindow::kClearName)->text(), U(window::kClearHistoryCaption));
    QCOMPARE(Part<QPushButton>(HistoryWindow::kCloseName)->text(), U(window::kCloseCaption));

    QTest::keyClick(Part<QLineEdit>(HistoryWindow::kSearchName), Qt::Key_Escape);
    QVERIFY(!history->isVisible());
    QCOMPARE(Opened(), history);
    QCOMPARE(window.findChildren<HistoryWindow*>().size(), 1);
    QVERIFY(history->isVisible());
    Part<QPushButton>(HistoryWindow::kCloseName)->click();
    QVERIFY(!history->isVisible());

    QCOMPARE(Opened(), history);
    window.close();
    QVERIFY(!history->isVisible());
  }

  // The rows newest first, one per link; time and address on an entry's first row only; the
  // columns' captions; rows that the view places where they are asked for; the count line.
  void rowsAndCells() {
    QVERIFY(Opened() != nullptr);
    QTableView* list = List();
    QAbstractItemModel* model = list->model();
    QCOMPARE(model->rowCount(), int(std::size(kRows)));
    QCOMPARE(model->columnCount(), window::kHistoryColumnCount);
    for (int column = 0; column < window::kHistoryColumnCount; ++column) {
      QCOMPARE(model->headerData(column, Qt::Horizontal).toString(),
               U(window::kHistoryColumnCaptions[column]));
      QVERIFY(list->columnWidth(column) > 0);
    }
    QVERIFY(list->columnWidth(0) >= list->fontMetrics().horizontalAdvance("2026-12-18 19:02:03"));
    using window::HistoryColumn;
    for (int row = 0; row < int(std::size(kRows)); ++row) {
      QCOMPARE(CellText(row, HistoryColumn::kAddress), U(kRows[row].address));
      QCOMPARE(CellText(row, HistoryColumn::kLink),
               kRows[row].link ? U(kRows[row].link) : QString());
      QCOMPARE(CellText(row, HistoryColumn::kTime).isEmpty(), *kRows[row].address == '\0');
      // The view shows the row where it says it is: the row under its middle is that row.
      const QModelIndex index = model->index(row, static_cast<int>(HistoryColumn::kLink));
      QVERIFY(list->viewport()->rect().contains(list->visualRect(index)));
      QCOMPARE(list->indexAt(list->visualRect(index).center()), index);
    }
    QCOMPARE(CellText(0, HistoryColumn::kTime), U(window::LocalTimeText(kNewestTime)));
    QCOMPARE(CellText(0, HistoryColumn::kService), QStringLiteral("isgd"));
    QCOMPARE(CellText(0, HistoryColumn::kCheck), U(window::kVerifiedText));
    QCOMPARE(CellText(1, HistoryColumn::kCheck), U(window::kNotVerifiedText));
    QCOMPARE(CellText(3, HistoryColumn::kCheck), QString());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(list->selectionMode(), QAbstractItemView::SingleSelection);
    QCOMPARE(CountLine(), U(window::HistoryCountText(3, 3, false)));
  }

  // Each character typed filters at once (addresses and links, ASCII letters in either case) and
  // the count line follows; emptying the box shows everything again.
  void searchFilters_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("links");  // the link column of the rows shown
    QTest::addColumn<int>("entries");
    QTest::newRow("address, other case")
        << "EXAMPLE.COM" << QStringList{kAmpLink, kCjkLink, kCommaLink} << 2;
    QTest::newRow("a link only") << "V.GD/" << QStringList{kCommaLink} << 1;
    QTest::newRow("CJK in an address") << U("无链接") << QStringList{QString()} << 1;
    QTest::newRow("nothing") << "zzz" << QStringList{} << 0;
  }
  void searchFilters() {
    QFETCH(QString, typed);
    QFETCH(QStringList, links);
    QFETCH(int, entries);
    QVERIFY(Opened() != nullptr);
    auto* search = Part<QLineEdit>(HistoryWindow::kSearchName);
    // QTest types Latin-1 only: other text is put in as an input method would.
    if (typed == QString::fromLatin1(typed.toLatin1())) {
      QTest::keyClicks(search, typed);
    } else {
      search->insert(typed);
    }
    QStringList shown;
    for (int row = 0; row < List()->model()->rowCount(); ++row) {
      shown << CellText(row, window::HistoryColumn::kLink);
    }
    QCOMPARE(shown, links);
    QCOMPARE(CountLine(), U(window::HistoryCountText(entries, 3, true)));
    search->clear();
    QCOMPARE(List()->model()->rowCount(), int(std::size(kRows)));
    QCOMPARE(CountLine(), U(window::HistoryCountText(3, 3, false)));
  }

  // The row's menu: the three link items, enabled on a row with a link; each does its part with
  // that row's link; a double-click copies the link and shows the note.
  void rowActions_data() {
    QTest::addColumn<int>("action");  // a window::LinkAction
    QTest::addColumn<int>("row");
    QTest::addColumn<QString>("clipboard");  // expected; empty: unchanged
    QTest::addColumn<QString>("opened");     // the link handed to the browser call
    QTest::addColumn<QString>("qr");         // the QR window's link
    using window::LinkAction;
    QTest::newRow("copy, ampersand")
        << int(LinkAction::kCopyLink) << 0 << U(kAmpLink) << QString() << QString();
    QTest::newRow("open, CJK") << int(LinkAction::kOpenLink) << 1 << QString() << U(kCjkLink)
                               << QString();
    QTest::newRow("QR code") << int(LinkAction::kShowQr) << 3 << QString() << QString()
                             << U(kCommaLink);
  }
  void rowActions() {
    QFETCH(int, action);
    QFETCH(int, row);
    QFETCH(QString, clipboard);
    QFETCH(QString, opened);
    QFETCH(QString, qr);
    QVERIFY(Opened() != nullptr);
    QStringList offered;
    window_->Presenter().SetOpenUrl([&](const std::string& link) {
      offered << U(link);
      return true;
    });
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    QMenu* menu = RowMenuWithMouse(row);
    QVERIFY(menu != nullptr);
    QStringList captions;
    for (const QAction* each : menu->actions()) {
      QVERIFY(each->isEnabled());
      captions << each->text();
    }
    QCOMPARE(captions, (QStringList{U("复制此链接"), U("在浏览器中打开"), U("显示二维码…")}));
    QCOMPARE(List()->selectionModel()->selectedRows().value(0).row(), row);
    Item(menu, static_cast<window::LinkAction>(action))->trigger();
    QCOMPARE(Clipboard(), clipboard.isEmpty() ? QStringLiteral("untouched") : clipboard);
    QCOMPARE(offered, opened.isEmpty() ? QStringList() : QStringList{opened});
    auto* qrWindow = window_->findChild<QrWindow*>();
    QCOMPARE(qrWindow != nullptr && qrWindow->isVisible(), !qr.isEmpty());
    if (!qr.isEmpty()) QCOMPARE(U(qrWindow->Link()), qr);
    menu->close();

    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    DoubleClick(row);
    QCOMPARE(Clipboard(), U(kRows[row].link));
    QCOMPARE(QToolTip::isVisible() && QToolTip::text() == U(window::kCopied), true);
  }

  // On the entry without links and below the rows the items are disabled and a double-click
  // copies nothing; Shift+F10 and the menu key open the menu for the selected row.
  void rowsWithoutALinkAndTheKeyboard() {
    QVERIFY(Opened() != nullptr);
    for (int row : {kNoLinkRow, -1}) {
      QMenu* menu = RowMenuWithMouse(row);
      QVERIFY(menu != nullptr);
      for (const QAction* each : menu->actions()) QVERIFY(!each->isEnabled());
      menu->close();
    }
    QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
    DoubleClick(kNoLinkRow);
    QCOMPARE(Clipboard(), QStringLiteral("untouched"));

    List()->setFocus();
    for (auto [key, modifiers, row] : {std::tuple{Qt::Key_F10, Qt::ShiftModifier, 1},
                                       std::tuple{Qt::Key_Menu, Qt::NoModifier, kNoLinkRow}}) {
      List()->selectRow(row);
      QGuiApplication::clipboard()->setText(QStringLiteral("untouched"));
      QTest::keyClick(List(), key, modifiers);
      auto* menu = Part<QMenu>(HistoryWindow::kMenuName);
      QVERIFY(menu->isVisible());
      QAction* copy = Item(menu, window::LinkAction::kCopyLink);
      QCOMPARE(copy->isEnabled(), kRows[row].link != nullptr);
      copy->trigger();
      QCOMPARE(Clipboard(), kRows[row].link ? U(kRows[row].link) : QStringLiteral("untouched"));
      menu->close();
    }
  }

  // "导出 CSV…" suggests kCsvFileName and writes the entries shown: a byte-order mark, the
  // header, the rows with RFC 4180 quoting; a cancelled dialog writes nothing.
  void exportWritesCsv() {
    QVERIFY(Opened() != nullptr);
    const QString file = dir_->filePath(QStringLiteral("out.csv"));
    QString suggested;
    History()->SetAskFile([&](QWidget*, const QString& offered) {
      suggested = offered;
      return file;
    });
    Part<QPushButton>(HistoryWindow::kExportName)->click();
    QCOMPARE(QFileInfo(suggested).fileName(), U(window::kCsvFileName));
    QFile written(file);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray all = written.readAll();
    written.close();
    QVERIFY(all.startsWith("\xEF\xBB\xBF"));
    const QList<QByteArray> lines = all.mid(3).split('\n');
    QCOMPARE(lines.value(0), QByteArray("time,address,service,link,verified\r"));
    QCOMPARE(lines.size(), 5);  // four rows, and nothing after the last CR LF
    QVERIFY(all.contains("\"https://example.com/a,b?x=1\",vgd,https://v.gd/abc,\r\n"));
    QVERIFY(all.contains(",isgd,https://is.gd/x&y,yes\r\n"));

    // With a search only the entries shown; then a cancelled dialog.
    QTest::keyClicks(Part<QLineEdit>(HistoryWindow::kSearchName), "a,b");
    Part<QPushButton>(HistoryWindow::kExportName)->click();
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll().count('\n'), 2);
    written.close();
    QVERIFY(QFile::remove(file));
    History()->SetAskFile([](QWidget*, const QString&) { return QString(); });
    Part<QPushButton>(HistoryWindow::kExportName)->click();
    QVERIFY(!QFile::exists(file));
  }

  // "清除历史记录" asks first, 否 the default: 否 keeps the list and the file, 是 empties both.
  void clearAsksFirst() {
    QVERIFY(Opened() != nullptr);
    const std::string before = FileText();
    QVERIFY(!before.empty());
    QString question;
    bool defaultNo = false;
    AnswerQuestion(QMessageBox::No, &question, &defaultNo);
    Part<QPushButton>(HistoryWindow::kClearName)->click();
    QCOMPARE(question, U(window::kClearHistoryQuestion));
    QVERIFY(defaultNo);
    QCOMPARE(List()->model()->rowCount(), int(std::size(kRows)));
    QCOMPARE(FileText(), before);

    AnswerQuestion(QMessageBox::Yes, &question, &defaultNo);
    Part<QPushButton>(HistoryWindow::kClearName)->click();
    QCOMPARE(List()->model()->rowCount(), 0);
    QCOMPARE(CountLine(), U(window::HistoryCountText(0, 0, false)));
    QCOMPARE(FileText(), std::string());
  }

  // A click's run is recorded and read into the open window at once, the search kept.
  void recordedRunAppears() {
    QVERIFY(Opened() != nullptr);
    QTest::keyClicks(Part<QLineEdit>(HistoryWindow::kSearchName), "fresh");
    QCOMPARE(List()->model()->rowCount(), 0);
    window_->findChild<QLineEdit*>(QStringLiteral("编辑框1"))->setText("example.net/fresh");
    window_->Presenter().SetRunFunction(
        [](const Catalogue&, WindowOperations& ops, const RunOptions& options) {
          ServiceReport report;
          report.service = 1;
          report.name = "isgd";
          report.outcome = ServiceOutcome::LineAppended;
          report.line = "https://is.gd/fresh1\r\n";
          report.lineEncoding = Encoding::kUtf8;
          ops.AppendLine(report.line, report.lineEncoding);
          options.observer->ServiceFinished(report);
          return 1;
        });
    window_->Presenter().OnGenerateClicked();
    QCOMPARE(List()->model()->rowCount(), 1);
    QCOMPARE(CellText(0, window::HistoryColumn::kLink), QStringLiteral("https://is.gd/fresh1"));
    QCOMPARE(CountLine(), U(window::HistoryCountText(1, 4, true)));
  }
};

}  // namespace brevimo

QTEST_MAIN(brevimo::HistoryWindowTest)
#include "history_window_test.moc"

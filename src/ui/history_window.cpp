#include "ui/history_window.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

#include "qt_support.h"
#include "window/link_actions.h"
#include "window/window_model.h"

namespace brevimo {
namespace {

// The folder the save dialog starts in: the last one exported to in this process.
QString& ExportFolder() {
  static QString folder;
  return folder;
}

}  // namespace

// The presenter's list as a table: the row count is taken at each reset, and a row is read only
// when the view asks for it.
class HistoryModel final : public QAbstractTableModel {
 public:
  HistoryModel(const window::HistoryList& list, QObject* parent)
      : QAbstractTableModel(parent), list_(list) {}

  // The list holds other rows now.
  void Reset() {
    beginResetModel();
    rows_ = static_cast<int>(std::min<std::size_t>(list_.RowCount(), INT_MAX));
    endResetModel();
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : rows_; }
  int columnCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : window::kHistoryColumnCount;
  }
  QVariant data(const QModelIndex& index, int role) const override {
    if (!index.isValid() || index.row() >= rows_ ||
        static_cast<std::size_t>(index.row()) >= list_.RowCount()) {
      return {};
    }
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole) return {};
    const auto column = static_cast<window::HistoryColumn>(index.column());
    // A long address or link is read in full in the tool tip.
    if (role == Qt::ToolTipRole && column != window::HistoryColumn::kAddress &&
        column != window::HistoryColumn::kLink) {
      return {};
    }
    return Utf8(list_.Cell(static_cast<std::size_t>(index.row()), column));
  }
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= window::kHistoryColumnCount) {
      return {};
    }
    return Utf8(window::kHistoryColumnCaptions[section]);
  }

 private:
  const window::HistoryList& list_;
  int rows_ = 0;
};

HistoryWindow::HistoryWindow(window::MainPresenter& main, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      presenter_(*this, main, "\n") {
  setObjectName(QString::fromLatin1(kObjectName));
  setWindowTitle(Utf8(window::kHistoryTitle));
  setModal(false);
  setSizeGripEnabled(true);

  search_ = new QLineEdit(this);
  search_->setObjectName(QString::fromLatin1(kSearchName));
  search_->setPlaceholderText(Utf8(window::kHistorySearchCue));
  search_->setClearButtonEnabled(true);

  model_ = new HistoryModel(presenter_.List(), this);
  list_ = new QTableView(this);
  list_->setObjectName(QString::fromLatin1(kListName));
  list_->setModel(model_);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setWordWrap(false);
  list_->setTextElideMode(Qt::ElideRight);
  list_->setShowGrid(false);
  list_->setAlternatingRowColors(true);
  list_->setTabKeyNavigation(false);
  // Every row is as high as one line of text: the view never measures rows, whatever their count.
  QHeaderView* rows = list_->verticalHeader();
  rows->hide();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  rows->setDefaultSectionSize(list_->fontMetrics().height() + 6);
  QHeaderView* columns = list_->horizontalHeader();
  columns->setSectionResizeMode(QHeaderView::Interactive);
  columns->setStretchLastSection(true);
  columns->setHighlightSections(false);
  SizeColumns();

  count_ = new QLabel(this);
  count_->setObjectName(QString::fromLatin1(kCountName));
  count_->setTextFormat(Qt::PlainText);

  export_ = new QPushButton(Utf8(window::kExportCsvCaption), this);
  export_->setObjectName(QString::fromLatin1(kExportName));
  clear_ = new QPushButton(Utf8(window::kClearHistoryCaption), this);
  clear_->setObjectName(QString::fromLatin1(kClearName));
  close_ = new QPushButton(Utf8(window::kCloseCaption), this);
  close_->setObjectName(QString::fromLatin1(kCloseName));
  for (QPushButton* button : {export_, clear_, close_}) {
    button->setAutoDefault(false);
    button->setDefault(false);
  }

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(export_);
  buttons->addWidget(clear_);
  buttons->addStretch();
  buttons->addWidget(close_);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(search_);
  layout->addWidget(list_, 1);
  layout->addWidget(count_);
  layout->addLayout(buttons);

  rowMenu_ = new QMenu(this);
  rowMenu_->setObjectName(QString::fromLatin1(kMenuName));
  for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
    if (!item.needsLink) continue;
    auto* action = new QAction(Utf8(item.caption), rowMenu_);
    connect(action, &QAction::triggered, this, [this, action = item.action] {
      if (menuRow_ >= 0) presenter_.OnLinkAction(action, static_cast<std::size_t>(menuRow_));
    });
    rowMenu_->addAction(action);
    rowActions_.emplace_back(action, item.action);
  }

  list_->installEventFilter(this);
  list_->viewport()->installEventFilter(this);
  connect(search_, &QLineEdit::textChanged, this,
          [this](const QString& text) { presenter_.OnSearchChanged(text.toStdString()); });
  connect(list_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
    if (index.isValid()) presenter_.OnRowDoubleClicked(static_cast<std::size_t>(index.row()));
  });
  connect(export_, &QPushButton::clicked, this, [this] { presenter_.OnExportClicked(); });
  connect(clear_, &QPushButton::clicked, this, [this] { presenter_.OnClearClicked(); });
  connect(close_, &QPushButton::clicked, this, &QDialog::close);
  // Closed by any way (关闭, Esc, the title bar): the list is let go and the search with it.
  connect(this, &QDialog::finished, this, [this] {
    search_->clear();
    presenter_.OnClosed();
  });

  RowsChanged();
  // Wide enough for every column at its first width, and the scroll bar beside them.
  int wide = 0;
  for (int column = 0; column < window::kHistoryColumnCount; ++column) {
    wide += columns->sectionSize(column);
  }
  wide += list_->verticalScrollBar()->sizeHint().width() + 2 * list_->frameWidth();
  const QMargins margins = layout->contentsMargins();
  resize(wide + margins.left() + margins.right(), 480);
}

HistoryWindow::~HistoryWindow() = default;

void HistoryWindow::SizeColumns() {
  // The time as the list shows it, a wide address and link, a narrow service and check.
  const QFontMetrics metrics = list_->fontMetrics();
  const int pad = 2 * metrics.horizontalAdvance(QLatin1Char('M'));
  const auto width = [&](std::string_view text) {
    return metrics.horizontalAdvance(Utf8(text)) + pad;
  };
  QHeaderView* columns = list_->horizontalHeader();
  using window::HistoryColumn;
  const auto set = [&](HistoryColumn column, int pixels) {
    columns->resizeSection(static_cast<int>(column), pixels);
  };
  set(HistoryColumn::kTime, width("2026-12-18 19:02:03"));
  set(HistoryColumn::kAddress, width("https://example.com/articles/2024/short-links"));
  set(HistoryColumn::kService, width("cleanuri"));
  // As long as a public service's link, or a demo stand-in's ("http://127.0.0.1:18081/2TDK01").
  set(HistoryColumn::kLink, width("http://127.0.0.1:18081/2TDK01"));
  set(HistoryColumn::kCheck,
      std::max({width(window::kVerifiedText), width(window::kNotVerifiedText),
                width(window::kHistoryColumnCaptions[static_cast<int>(HistoryColumn::kCheck)])}));
}

void HistoryWindow::Open() {
  show();
  raise();
  activateWindow();
  presenter_.Reload();
  search_->setFocus(Qt::OtherFocusReason);
}

void HistoryWindow::RowsChanged() {
  model_->Reset();
  const window::HistoryList& list = presenter_.List();
  count_->setText(Utf8(window::HistoryCountText(list.ShownEntries(), list.TotalEntries(),
                                                !list.FilterText().empty())));
}

bool HistoryWindow::AskYesNo(const std::string& question) {
  QMessageBox box(QMessageBox::Question, Utf8(window::kHistoryTitle), Utf8(question),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setTextFormat(Qt::PlainText);
  box.button(QMessageBox::Yes)->setText(QStringLiteral("是"));
  box.button(QMessageBox::No)->setText(QStringLiteral("否"));
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

QString HistoryWindow::AskFileName(QWidget* parent, const QString& suggested) {
  return QFileDialog::getSaveFileName(parent, Utf8(window::kExportCsvCaption), suggested,
                                      Utf8(window::kCsvFilter));
}

std::optional<std::filesystem::path> HistoryWindow::AskCsvFile(const std::string& name) {
  QString& folder = SaveStartFolder(ExportFolder(), QStandardPaths::DocumentsLocation);
  const QString suggested = QDir(folder).filePath(Utf8(name));
  const QString chosen = askFile_ ? askFile_(this, suggested) : AskFileName(this, suggested);
  if (chosen.isEmpty()) return std::nullopt;
  folder = QFileInfo(chosen).absolutePath();
  return std::filesystem::path(QFile::encodeName(chosen).toStdString());
}

void HistoryWindow::ShowMessage(const std::string& text, bool warning) {
  if (message_) message_->close();
  auto* box = new QMessageBox(warning ? QMessageBox::Warning : QMessageBox::Information,
                              Utf8(window::kHistoryTitle), Utf8(text), QMessageBox::Ok, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setTextFormat(Qt::PlainText);
  box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box->button(QMessageBox::Ok)->setText(Utf8(window::kOkCaption));
  message_ = box;
  box->open();  // window-modal, returns at once
}

bool HistoryWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ContextMenu) {
    const auto* menu = static_cast<QContextMenuEvent*>(event);
    if (menu->reason() == QContextMenuEvent::Mouse) {
      const QPoint at = list_->viewport()->mapFrom(static_cast<QWidget*>(watched), menu->pos());
      const QModelIndex index = list_->indexAt(at);
      if (index.isValid()) list_->selectRow(index.row());
      OpenRowMenu(index.isValid() ? index.row() : -1, menu->globalPos());
    } else if (!rowMenu_->isVisible()) {
      // Where the platform also sends the menu key itself, the menu is open already.
      OpenRowMenuAtSelection();
    }
    return true;
  }
  if (event->type() == QEvent::KeyPress && watched == list_) {
    const auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers =
        key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
    if ((key->key() == Qt::Key_Menu && modifiers == Qt::NoModifier) ||
        (key->key() == Qt::Key_F10 && modifiers == Qt::ShiftModifier)) {
      OpenRowMenuAtSelection();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void HistoryWindow::OpenRowMenu(int row, const QPoint& globalPos) {
  if (rowMenu_->isVisible()) rowMenu_->hide();
  menuRow_ = row;
  const bool onLink =
      row >= 0 && presenter_.List().LinkAt(static_cast<std::size_t>(row)).has_value();
  for (const auto& [action, what] : rowActions_) {
    for (const window::LinkMenuItem& item : window::LinkMenuItems()) {
      if (item.action == what) action->setEnabled(window::LinkItemEnabled(item, onLink, onLink));
    }
  }
  rowMenu_->popup(globalPos);
}

void HistoryWindow::OpenRowMenuAtSelection() {
  const QModelIndexList selected = list_->selectionModel()->selectedRows();
  if (selected.isEmpty()) {
    OpenRowMenu(-1, list_->viewport()->mapToGlobal(QPoint(0, 0)));
    return;
  }
  const int row = selected.first().row();
  const QRect shown = list_->visualRect(model_->index(row, 0));
  OpenRowMenu(row, list_->viewport()->mapToGlobal(shown.bottomLeft()));
}

}  // namespace brevimo

#include "ui/RequestQueuePanel.h"

#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>

#include "editor/ValueReplacement.h"
#include "ui/PanelButton.h"
#include "widgets/DialogUnits.h"
#include "widgets/WindowGrowth.h"

namespace corvane::ui {

namespace {

const QString kMessageFilter = QStringLiteral("Corvane Messages(*.msg);;All Files(*.*)");

QTreeWidgetItem* QueueItem(const QString& message, bool checked) {
  auto* item = new QTreeWidgetItem();
  item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
  item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  item->setText(1, message);
  item->setToolTip(1, message);
  item->setCheckState(0, checked ? Qt::Checked : Qt::Unchecked);
  return item;
}

}  // namespace

RequestQueuePanel::RequestQueuePanel(QWidget& dialog, const DialogUnits& du, WindowGrowth& growth,
                                     PromptSeam& prompt, const EditorServices& editor,
                                     double heightShare)
    : QObject(&dialog), dialog_(dialog), prompt_(prompt), editor_(editor) {
  auto* label = new QLabel(QStringLiteral("Request"), &dialog);
  Place(label, du, 7, 24, 29, 8);
  clear_ = MakeButton(&dialog, du, 1005, QStringLiteral("Clear"), 333, 110, 33, 14);
  edit_ = MakeButton(&dialog, du, 1014, QStringLiteral("&Edit"), 295, 38, 33, 14);
  edit_->hide();
  edit_->setEnabled(false);

  queue_ = new QTreeWidget(&dialog);
  SetControlId(queue_, 1004);
  Place(queue_, du, 7, 37, 283, 87);
  queue_->setColumnCount(2);
  queue_->setHeaderLabels({QStringLiteral("#"), QStringLiteral("Message")});
  queue_->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  queue_->setRootIsDecorated(false);
  queue_->setUniformRowHeights(true);
  queue_->setAllColumnsShowFocus(true);
  queue_->setSelectionMode(QAbstractItemView::SingleSelection);
  queue_->setSelectionBehavior(QAbstractItemView::SelectRows);
  queue_->setFont(dialog.font());
  queue_->setColumnWidth(0, 40);
  queue_->setColumnWidth(1, queue_->viewport()->width());
  // Grid lines between the cells; a styled item needs its selection colours spelled out.
  queue_->setStyleSheet(QStringLiteral(
      "QTreeWidget::item { border-right: 1px solid #d0d0d0; border-bottom: 1px solid #d0d0d0; }"
      "QTreeWidget::item:selected { background-color: palette(highlight); "
      "color: palette(highlighted-text); }"));
  QPalette palette = queue_->palette();
  palette.setColor(QPalette::Text, QColor(0, 0, 128));
  queue_->setPalette(palette);

  auto* add = MakeButton(&dialog, du, 1018, QStringLiteral("&Add"), 295, 56, 33, 14);
  delete_ = MakeButton(&dialog, du, 1019, QStringLiteral("&Delete"), 333, 92, 33, 14);
  auto* load = MakeButton(&dialog, du, 1012, QStringLiteral("&Load"), 333, 56, 33, 14);
  up_ = MakeButton(&dialog, du, 1015, QStringLiteral("Up"), 295, 92, 33, 14);
  down_ = MakeButton(&dialog, du, 1020, QStringLiteral("&Down"), 295, 110, 33, 14);
  auto* copy = MakeButton(&dialog, du, 1021, QStringLiteral("Copy"), 295, 74, 33, 14);
  auto* selectAll = MakeButton(&dialog, du, 1035, QStringLiteral("Select All"), 37, 24, 44, 11);
  auto* invert = MakeButton(&dialog, du, 1036, QStringLiteral("Invert Sel"), 85, 24, 44, 11);

  connect(clear_, &QPushButton::clicked, this, &RequestQueuePanel::OnClearQueue);
  connect(edit_, &QPushButton::clicked, this, &RequestQueuePanel::EditSelectedRequest);
  connect(add, &QPushButton::clicked, this, &RequestQueuePanel::OnAddRequest);
  connect(delete_, &QPushButton::clicked, this, &RequestQueuePanel::OnDeleteRequest);
  connect(load, &QPushButton::clicked, this, &RequestQueuePanel::OnLoadRequests);
  connect(up_, &QPushButton::clicked, this, &RequestQueuePanel::OnMoveUp);
  connect(down_, &QPushButton::clicked, this, &RequestQueuePanel::OnMoveDown);
  connect(copy, &QPushButton::clicked, this, &RequestQueuePanel::OnCopyRequest);
  connect(selectAll, &QPushButton::clicked, this, &RequestQueuePanel::OnSelectAll);
  connect(invert, &QPushButton::clicked, this, &RequestQueuePanel::OnInvertChecks);
  connect(queue_, &QTreeWidget::itemDoubleClicked, this, [this] { EditSelectedRequest(); });
  connect(queue_, &QTreeWidget::itemSelectionChanged, this, &RequestQueuePanel::updateButtons);
  connect(queue_->model(), &QAbstractItemModel::rowsInserted, this, [this] {
    renumber();
    emit countChanged();
  });
  connect(queue_->model(), &QAbstractItemModel::rowsRemoved, this, [this] {
    renumber();
    updateButtons();
    emit countChanged();
  });
  // A message longer than its column shows whole as a tooltip.
  connect(queue_, &QTreeWidget::itemChanged, this, [](QTreeWidgetItem* item, int column) {
    if (column == 1 && item->toolTip(1) != item->text(1)) item->setToolTip(1, item->text(1));
  });

  // The buttons beside the list follow the window's right edge.
  for (QWidget* w :
       std::initializer_list<QWidget*>{edit_, add, load, copy, up_, delete_, down_, clear_}) {
    growth.follow(w, kWithRight);
  }
  growth.follow(queue_, Follow{0, 0, 1, heightShare});
  updateButtons();
}

int RequestQueuePanel::count() const {
  return queue_->topLevelItemCount();
}

QString RequestQueuePanel::message(int row) const {
  const QTreeWidgetItem* item = queue_->topLevelItem(row);
  return item ? item->text(1) : QString();
}

bool RequestQueuePanel::checked(int row) const {
  const QTreeWidgetItem* item = queue_->topLevelItem(row);
  return item && item->checkState(0) == Qt::Checked;
}

void RequestQueuePanel::append(const QString& message, bool checked) {
  queue_->addTopLevelItem(QueueItem(message, checked));
}

std::vector<QueuedRequest> RequestQueuePanel::requests() const {
  std::vector<QueuedRequest> rows;
  rows.reserve(static_cast<std::size_t>(count()));
  for (int i = 0; i < count(); ++i) {
    const QTreeWidgetItem* item = queue_->topLevelItem(i);
    const QByteArray text = item->text(1).toLatin1();
    rows.push_back(QueuedRequest{item->checkState(0) == Qt::Checked, item->text(0).toInt(),
                                 text.toStdString()});
  }
  return rows;
}

void RequestQueuePanel::setUsable(bool usable) {
  queue_->setEnabled(usable);
  clear_->setEnabled(usable);
}

void RequestQueuePanel::renumber() {
  const int rows = count();
  for (int i = 0; i < rows; ++i) queue_->topLevelItem(i)->setText(0, QString::number(i + 1));
  // The "#" column holds its largest number beside the check box.
  const QFontMetrics metrics(queue_->font());
  const int needed = metrics.horizontalAdvance(QString::number(std::max(rows, 9))) +
                     queue_->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 24;
  if (queue_->columnWidth(0) < needed) queue_->setColumnWidth(0, needed);
}

int RequestQueuePanel::selectedRow() const {
  const QList<QTreeWidgetItem*> selected = queue_->selectedItems();
  return selected.isEmpty() ? -1 : queue_->indexOfTopLevelItem(selected.first());
}

void RequestQueuePanel::selectRow(int row) {
  QTreeWidgetItem* item = queue_->topLevelItem(row);
  if (!item) return;
  queue_->clearSelection();
  queue_->setCurrentItem(item);
  item->setSelected(true);
  queue_->scrollToItem(item);
}

void RequestQueuePanel::updateButtons() {
  const int row = selectedRow();
  const bool selected = row >= 0;
  edit_->setEnabled(selected);
  delete_->setEnabled(selected);
  up_->setEnabled(selected && row > 0);
  down_->setEnabled(selected && row < count() - 1);
}

bool RequestQueuePanel::editMessage(QString& text) {
  CMsgViewDlg editor(editor_, nullptr);
  editor.SetRequestMode(true);
  editor.SetMessageText(text);
  editor.SetListFont(queue_->font());
  if (editor.exec() != QDialog::Accepted) return false;
  text = editor.MessageText();
  return true;
}

void RequestQueuePanel::EditSelectedRequest() {
  const int row = selectedRow();
  if (row < 0) return;
  QString text = message(row);
  if (editMessage(text)) queue_->topLevelItem(row)->setText(1, text);
}

void RequestQueuePanel::OnAddRequest() {
  append(QString(), false);
  const int row = count() - 1;
  queue_->setFocus();
  selectRow(row);
  EditSelectedRequest();
  QTreeWidgetItem* item = queue_->topLevelItem(row);
  item->setCheckState(0, Qt::Checked);
  if (item->text(1).trimmed().isEmpty()) delete queue_->takeTopLevelItem(row);
}

void RequestQueuePanel::OnDeleteRequest() {
  const int row = selectedRow();
  if (row < 0) return;
  delete queue_->takeTopLevelItem(row);
}

void RequestQueuePanel::moveSelected(int offset) {
  const int row = selectedRow();
  const int target = row + offset;
  if (row < 0 || target < 0 || target >= count()) return;
  const QString text = message(row);
  const bool on = checked(row);
  delete queue_->takeTopLevelItem(row);
  queue_->insertTopLevelItem(target, QueueItem(text, on));
  selectRow(target);
}

void RequestQueuePanel::OnMoveUp() {
  moveSelected(-1);
}

void RequestQueuePanel::OnMoveDown() {
  moveSelected(1);
}

void RequestQueuePanel::OnCopyRequest() {
  const int row = selectedRow();
  if (row < 0) return;
  append(message(row), checked(row));
  selectRow(count() - 1);
}

void RequestQueuePanel::OnClearQueue() {
  queue_->clear();
  // clear() says nothing to the model's row signals.
  updateButtons();
  emit countChanged();
}

void RequestQueuePanel::OnSelectAll() {
  for (int i = 0; i < count(); ++i) queue_->topLevelItem(i)->setCheckState(0, Qt::Checked);
}

void RequestQueuePanel::OnInvertChecks() {
  for (int i = 0; i < count(); ++i) {
    QTreeWidgetItem* item = queue_->topLevelItem(i);
    item->setCheckState(0, item->checkState(0) == Qt::Checked ? Qt::Unchecked : Qt::Checked);
  }
}

void RequestQueuePanel::OnReplaceValues() {
  std::vector<QueuedMessage> queue;
  for (int i = 0; i < count(); ++i) queue.push_back({message(i), checked(i)});
  if (!RunValueReplacement(prompt_, &dialog_, queue)) return;
  for (int i = 0; i < count() && i < int(queue.size()); ++i) {
    queue_->topLevelItem(i)->setText(1, queue[static_cast<std::size_t>(i)].text);
  }
}

bool RequestQueuePanel::loadFile(const QString& path) {
  const LoadedRequests loaded = LoadRequestFile(path.toStdString());
  if (loaded.error) {
    prompt_.warning(&dialog_, QString::fromStdString(*loaded.error), kAppTitle);
    return false;
  }
  for (const std::string& line : loaded.lines) {
    append(QString::fromLatin1(line.data(), qsizetype(line.size())), true);
  }
  emit fileLoaded(path);
  return true;
}

void RequestQueuePanel::OnLoadRequests() {
  const QString path = prompt_.openFileName(&dialog_, QString(), QString(), kMessageFilter);
  if (path.isEmpty()) return;
  loadFile(path);
}

QString RequestQueuePanel::save(SaveMode mode, std::size_t resultCount,
                                const ResultTextSource& results) {
  if (auto nothing = NothingToSave(mode, static_cast<std::size_t>(count()), resultCount)) {
    prompt_.information(&dialog_, QString::fromStdString(*nothing), kAppTitle);
    return {};
  }
  const QString path =
      prompt_.saveFileName(&dialog_, QString(), QString(), kMessageFilter, QStringLiteral("msg"));
  if (path.isEmpty()) return {};
  if (auto error = SaveRequestFileFrom(path.toStdString(), mode, requests(), results)) {
    prompt_.warning(&dialog_, QString::fromStdString(*error), kAppTitle);
    return {};
  }
  return path;
}

}  // namespace corvane::ui

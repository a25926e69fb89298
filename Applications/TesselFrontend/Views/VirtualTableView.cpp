/*
 * Paints and navigates a table of equal-height rows by arithmetic: the vertical scroll bar's value
 * is the top row, and positions follow from it and rowHeight_. The header supplies the horizontal
 * geometry and shares the model. A change of model, font, style or section size leads to
 * UpdateScrollRanges, on whose limits the scrolling methods rely. The delegate draws the text of
 * each cell, and the event filter on the header tells a finished drag from a resize made by code.
 */
#include "VirtualTableView.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <algorithm>
#include <climits>
#include <cstdint>

namespace {

// Cells of one line of text, drawn straight onto the row: a page of a wide
// list has close to a thousand of them, and the style's general item layout
// (wrapping, icons, check boxes) costs several times as much. Cells whose
// rows paint a selected background of their own drop the highlight.
class TextCellDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Draws in the order background, then text. A selected cell gets the highlight; otherwise the
  // background brush is used if there is one. The selected state seen here has already passed
  // through initStyleOption, which removes it from cells with a selected background of their own.
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QPalette::ColorGroup group = !(cell.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (cell.state & QStyle::State_Active) ? QPalette::Normal
                                                                             : QPalette::Inactive;
    const bool selected = cell.state & QStyle::State_Selected;
    if (selected) painter->fillRect(cell.rect, cell.palette.brush(group, QPalette::Highlight));
    else if (cell.backgroundBrush.style() != Qt::NoBrush) painter->fillRect(cell.rect, cell.backgroundBrush);
    if (cell.text.isEmpty()) return;

    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, cell.widget) + 1;
    const QRect room = cell.rect.adjusted(margin, 0, -margin, 0);
    // A column narrower than its two margins leaves no place for text.
    if (room.width() <= 0) return;
    const QFontMetrics& metrics = cell.fontMetrics;
    QString text = cell.text;
    int width = metrics.horizontalAdvance(text);
    // Eliding is done only when the text is too wide, and the width is measured again because
    // right and centre alignment depend on the shortened text.
    if (width > room.width()) {
      text = metrics.elidedText(text, cell.textElideMode, room.width());
      width = metrics.horizontalAdvance(text);
    }
    // Turns leading and trailing alignment into real left and right for the layout direction.
    const Qt::Alignment horizontal = QStyle::visualAlignment(cell.direction, cell.displayAlignment);
    int x = room.left();
    // QRect::right() is the last pixel inside, hence the 1: room from 10 to 109 with a text 30
    // wide gives x = 80, so the text fills 80 to 109.
    if (horizontal & Qt::AlignRight) x = room.right() + 1 - width;
    else if (horizontal & Qt::AlignHCenter) x = room.left() + (room.width() - width) / 2;
    // drawText takes the baseline, not the top: a room 20 high at y 0 with a font height of 14 and
    // an ascent of 11 gives 3 + 11 = 14.
    const int baseline = room.top() + (room.height() - metrics.height()) / 2 + metrics.ascent();
    painter->setFont(cell.font);
    painter->setPen(cell.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
    painter->drawText(QPoint(x, baseline), text);
  }

 protected:
  // For a selected cell with its own selected background, that brush replaces the normal one and
  // the selected flag is cleared. paint then fills with the brush and uses the ordinary text
  // colour. Cells without such a brush keep the flag and get the highlight.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(option, index);
    if (!(option->state & QStyle::State_Selected)) return;
    const QVariant background = index.data(SelectedBackgroundRole);
    if (!background.isValid()) return;
    option->backgroundBrush = qvariant_cast<QBrush>(background);
    option->state &= ~QStyle::State_Selected;
  }
};

// Division rounded down, where C++ rounds towards zero: with rows 20 high, -1 gives -1 and not 0,
// while -20 still gives exactly -1. The divisor must be positive.
std::int64_t FloorDiv(std::int64_t value, std::int64_t by) {
  const std::int64_t q = value / by;
  return (value % by != 0 && value < 0) ? q - 1 : q;
}

}  // namespace

VirtualTableView::VirtualTableView(QWidget* parent)
    : QAbstractItemView(parent), header_(new QHeaderView(Qt::Horizontal, this)) {
  setItemDelegate(new TextCellDelegate(this));
  setSelectionBehavior(SelectRows);
  setSelectionMode(ExtendedSelection);
  setEditTriggers(NoEditTriggers);
  setTabKeyNavigation(false);
  setHorizontalScrollMode(ScrollPerPixel);
  setVerticalScrollMode(ScrollPerItem);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

  header_->setSectionsClickable(false);
  header_->setSectionsMovable(false);
  header_->setHighlightSections(false);
  header_->setStretchLastSection(false);
  header_->setSectionResizeMode(QHeaderView::Interactive);
  header_->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header_->setTextElideMode(Qt::ElideRight);
  // Mouse events of a scroll area arrive at its viewport, so the filter has to sit there and not
  // on the header itself.
  header_->viewport()->installEventFilter(this);
  connect(header_, &QHeaderView::sectionResized, this, [this](int column, int, int) { OnSectionResized(column); });
  connect(header_, &QHeaderView::sectionCountChanged, this, [this] { updateGeometries(); });
  // A double click is an event type of its own, so eventFilter has no press on record during this
  // resize and the signal must be emitted here.
  connect(header_, &QHeaderView::sectionHandleDoubleClicked, this, [this](int column) {
    ResizeColumnToContents(column);
    emit ColumnResizedByUser(column);
  });
  // Keeps the titles above their columns while the cells scroll sideways.
  connect(horizontalScrollBar(), &QScrollBar::valueChanged, header_, &QHeaderView::setOffset);
  UpdateRowHeight();
}

void VirtualTableView::setModel(QAbstractItemModel* model) {
  QAbstractItemView::setModel(model);
  header_->setModel(model);
  // The base class lays nothing out again when rows come or go: the scroll
  // bar would go on counting the rows of before.
  if (model) {
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { UpdateScrollRanges(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { UpdateScrollRanges(); });
  }
  updateGeometries();
}

int VirtualTableView::RowCount() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int VirtualTableView::TopRow() const { return verticalScrollBar()->value(); }

// A viewport 205 high with rows of 20 holds 10 whole rows. The minimum of 1 keeps paging moving
// when not even one row fits.
int VirtualTableView::RowsPerPage() const { return std::max(1, viewport()->height() / rowHeight_); }

void VirtualTableView::EnsureRowVisible(int row) {
  if (row < 0 || row >= RowCount()) return;
  // setValue clamps to the current range, so rows added just before need the new maximum first.
  UpdateScrollRanges();
  const int top = TopRow();
  const int perPage = RowsPerPage();
  if (row < top) verticalScrollBar()->setValue(row);
  else if (row >= top + perPage) verticalScrollBar()->setValue(row - perPage + 1);
}

int VirtualTableView::sizeHintForColumn(int column) const {
  if (!model() || column < 0 || column >= model()->columnCount(rootIndex())) return -1;
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  // One row more than a page, to include the row cut off at the bottom edge.
  const int last = std::min(RowCount(), TopRow() + RowsPerPage() + 1);
  int width = 0;
  for (int row = TopRow(); row < last; ++row) {
    const QModelIndex index = Index(row, column);
    width = std::max(width, itemDelegateForIndex(index)->sizeHint(option, index).width());
  }
  return width;
}

void VirtualTableView::ResizeColumnToContents(int column) {
  // The title counts too, so a column of short or empty cells does not cut off its own heading.
  header_->resizeSection(column, std::max(sizeHintForColumn(column), header_->sectionSizeHint(column)));
}

QModelIndex VirtualTableView::Index(int row, int column) const {
  return model() ? model()->index(row, column, rootIndex()) : QModelIndex();
}

// Computed in 64 bits because a row 200 million below the top, at 20 pixels each, lies 4 billion
// pixels away. Clamping to half the int range leaves callers space to add a height without
// overflow.
int VirtualTableView::RowY(int row) const {
  const std::int64_t y = (static_cast<std::int64_t>(row) - TopRow()) * rowHeight_;
  return static_cast<int>(std::clamp<std::int64_t>(y, INT_MIN / 2, INT_MAX / 2));
}

QRect VirtualTableView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model() || header_->isSectionHidden(index.column())) return QRect();
  return QRect(header_->sectionViewportPosition(index.column()), RowY(index.row()),
               header_->sectionSize(index.column()), rowHeight_);
}

// Moves the row as the hint asks and then the column by the smallest step. The targets may fall
// outside the range, for example a negative one for row 3 at the bottom of a page of 10; setValue
// clamps them.
void VirtualTableView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid() || index.model() != model()) return;
  UpdateScrollRanges();
  const int row = index.row();
  const int perPage = RowsPerPage();
  switch (hint) {
    case PositionAtTop: verticalScrollBar()->setValue(row); break;
    case PositionAtBottom: verticalScrollBar()->setValue(row - perPage + 1); break;
    case PositionAtCenter: verticalScrollBar()->setValue(row - perPage / 2); break;
    case EnsureVisible: EnsureRowVisible(row); break;
  }
  // The column into sight too, as little as needed.
  const int x = header_->sectionPosition(index.column());
  const int width = header_->sectionSize(index.column());
  const int offset = horizontalScrollBar()->value();
  const int shown = viewport()->width();
  if (x < offset) horizontalScrollBar()->setValue(x);
  else if (x + width > offset + shown) horizontalScrollBar()->setValue(std::min(x, x + width - shown));
}

QModelIndex VirtualTableView::indexAt(const QPoint& point) const {
  // A negative y must be refused here, since -5 / 20 is 0 and would hit the top row.
  if (!model() || point.y() < 0) return QModelIndex();
  const std::int64_t row = TopRow() + point.y() / rowHeight_;
  if (row >= RowCount()) return QModelIndex();
  const int column = header_->logicalIndexAt(point.x());
  // The point lies beyond the last section.
  if (column < 0) return QModelIndex();
  return Index(static_cast<int>(row), column);
}

// Works out the index a key leads to; the base class then sets current and selection. Without a
// current index the row starts at -1, so Down lands on row 0, and PageDown first raises it to 0.
// Results are kept within 0 to rows - 1, and an empty list gives an invalid index.
QModelIndex VirtualTableView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = RowCount();
  if (rows == 0) return QModelIndex();
  const QModelIndex current = currentIndex();
  const int column = current.isValid() ? current.column() : std::max(0, header_->logicalIndex(0));
  int row = current.isValid() ? current.row() : -1;
  switch (action) {
    case MoveUp:
    case MovePrevious: row = std::max(0, row - 1); break;
    case MoveDown:
    case MoveNext: row = std::min(rows - 1, row + 1); break;
    case MovePageUp: row = std::max(0, row - RowsPerPage()); break;
    case MovePageDown: row = std::min(rows - 1, std::max(0, row) + RowsPerPage()); break;
    case MoveHome: row = 0; break;
    case MoveEnd: row = rows - 1; break;
    case MoveLeft:
    case MoveRight:
      // Rows are selected whole: left and right only scroll.
      horizontalScrollBar()->setValue(horizontalScrollBar()->value() +
                                      (action == MoveLeft ? -1 : 1) * horizontalScrollBar()->singleStep());
      return current;
  }
  return Index(row, column);
}

int VirtualTableView::horizontalOffset() const { return horizontalScrollBar()->value(); }

// Converts the scroll bar's row number to pixels, in 64 bits and capped, since a long list times
// the row height can exceed an int.
int VirtualTableView::verticalOffset() const {
  return static_cast<int>(std::min<std::int64_t>(static_cast<std::int64_t>(TopRow()) * rowHeight_, INT_MAX / 2));
}

// Selects whole rows touched by the rectangle, whatever its horizontal extent. A drag can reach
// above the viewport, so rows are found with FloorDiv: with top row 5 and rows of 20, y = -30
// gives 5 - 2 = row 3.
void VirtualTableView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  if (!model() || !selectionModel()) return;
  const int rows = RowCount();
  const int columns = model()->columnCount(rootIndex());
  if (rows == 0 || columns == 0) return;
  const QRect area = rect.normalized();
  const std::int64_t first = TopRow() + FloorDiv(area.top(), rowHeight_);
  const std::int64_t last = TopRow() + FloorDiv(area.bottom(), rowHeight_);
  if (last < 0 || first >= rows) {
    // The flags still apply to an empty selection, so a clearing drag over blank space drops the
    // old one.
    selectionModel()->select(QItemSelection(), flags);
    return;
  }
  const int top = static_cast<int>(std::max<std::int64_t>(first, 0));
  const int bottom = static_cast<int>(std::min<std::int64_t>(last, rows - 1));
  selectionModel()->select(QItemSelection(Index(top, 0), Index(bottom, columns - 1)), flags);
}

// Each range is cut to the rows in sight before its rectangle is made, so selecting millions of
// rows costs no more than selecting a page.
QRegion VirtualTableView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int top = TopRow();
  const int last = top + viewport()->height() / rowHeight_ + 1;
  for (const QItemSelectionRange& range : selection) {
    if (!range.isValid()) continue;
    const int first = std::max(range.top(), top);
    const int end = std::min(range.bottom(), last);
    if (first > end) continue;
    region += QRect(0, RowY(first), viewport()->width(), (end - first + 1) * rowHeight_);
  }
  return region;
}

// Adds the margin above and below the text: a font height of 16 and a margin of 2 give 20. The
// result is at least 1 because the row arithmetic divides by it.
void VirtualTableView::UpdateRowHeight() {
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameVMargin, nullptr, this) + 1;
  rowHeight_ = std::max(1, fontMetrics().height() + 2 * margin);
}

void VirtualTableView::UpdateScrollRanges() {
  const int perPage = RowsPerPage();
  QScrollBar* vertical = verticalScrollBar();
  vertical->setSingleStep(1);
  vertical->setPageStep(perPage);
  // The maximum is the last top row that still fills the page: 1000 rows at 10 per page stop at
  // 990, showing 990 to 999. A list shorter than a page gets 0 and does not scroll.
  vertical->setRange(0, std::max(0, RowCount() - perPage));
  QScrollBar* horizontal = horizontalScrollBar();
  const int shown = viewport()->width();
  horizontal->setSingleStep(std::max(1, rowHeight_));
  horizontal->setPageStep(std::max(1, shown));
  horizontal->setRange(0, std::max(0, header_->length() - shown));
}

void VirtualTableView::updateGeometries() {
  // Setting margins or scroll ranges can resize the viewport and call back into this method; the
  // flag ends that recursion.
  if (inGeometryUpdate_) return;
  inGeometryUpdate_ = true;
  const int headerHeight = header_->isHidden() ? 0 : header_->sizeHint().height();
  // The margins come first, because the header is placed in the strip they free above the
  // viewport, whose geometry is read afterwards.
  setViewportMargins(0, headerHeight, 0, 0);
  const QRect area = viewport()->geometry();
  header_->setGeometry(area.left(), area.top() - headerHeight, area.width(), headerHeight);
  UpdateScrollRanges();
  inGeometryUpdate_ = false;
  QAbstractItemView::updateGeometries();
}

// Repaints instead of shifting pixels: the vertical bar counts rows, so dy is a number of rows and
// not a pixel distance.
void VirtualTableView::scrollContentsBy(int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  viewport()->update();
}

void VirtualTableView::OnSectionResized(int column) {
  // Runs for each step of a drag and for resizes made by code; only those during a press are
  // remembered for the signal.
  if (headerPressed_) resizedWhilePressed_ = column;
  UpdateScrollRanges();
  viewport()->update();
}

// Asks the model only for cells that meet the exposed area. With rows of 20 and top row 100, an
// area from y 40 to 99 paints rows 102 to 104.
void VirtualTableView::paintEvent(QPaintEvent* event) {
  if (!model()) return;
  const int rows = RowCount();
  const int columns = header_->count();
  if (rows == 0 || columns == 0) return;
  QPainter painter(viewport());
  const QRect area = event->rect();
  const int top = TopRow();
  const int first = top + std::max(0, area.top() / rowHeight_);
  const int last = std::min(rows - 1, top + area.bottom() / rowHeight_);

  QStyleOptionViewItem base;
  initViewItemOption(&base);
  const bool focused = hasFocus();
  const QModelIndex current = currentIndex();
  QItemSelectionModel* selection = selectionModel();
  for (int row = first; row <= last; ++row) {
    const int y = RowY(row);
    int left = INT_MAX, right = INT_MIN;
    for (int visual = 0; visual < columns; ++visual) {
      const int column = header_->logicalIndex(visual);
      if (header_->isSectionHidden(column)) continue;
      const int x = header_->sectionViewportPosition(column);
      const int width = header_->sectionSize(column);
      // Measured before cells outside the area are skipped, so the focus frame spans the whole row
      // even in a partial repaint.
      left = std::min(left, x);
      right = std::max(right, x + width);
      if (x + width <= area.left() || x > area.right()) continue;
      const QModelIndex index = Index(row, column);
      QStyleOptionViewItem option = base;
      option.rect = QRect(x, y, width, rowHeight_);
      if (selection && selection->isSelected(index)) option.state |= QStyle::State_Selected;
      if (alternatingRowColors() && (row & 1)) option.features |= QStyleOptionViewItem::Alternate;
      // The style's row panel lies under the cell, so it must be drawn before the delegate paints.
      style()->drawPrimitive(QStyle::PE_PanelItemViewRow, &option, &painter, this);
      itemDelegateForIndex(index)->paint(&painter, option, index);
    }
    // Drawn after the row's cells, which would otherwise cover it. left stays above right when all
    // columns are hidden, and then there is no frame.
    if (focused && current.isValid() && current.row() == row && left < right) {
      QStyleOptionFocusRect focus;
      focus.initFrom(this);
      focus.rect = QRect(left, y, right - left, rowHeight_);
      focus.backgroundColor = palette().color(QPalette::Base);
      style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, this);
    }
  }
}

void VirtualTableView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // Row height depends on both font and style, and the scroll ranges depend on row height, so it
    // is updated first.
    UpdateRowHeight();
    updateGeometries();
  }
  QAbstractItemView::changeEvent(event);
}

// Turns the many resizes of one drag into a single ColumnResizedByUser at the release. A press
// clears the remembered column, so a click that resizes nothing emits nothing. The events still go
// on to the header.
bool VirtualTableView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == header_->viewport()) {
    if (event->type() == QEvent::MouseButtonPress) {
      headerPressed_ = true;
      resizedWhilePressed_ = -1;
    } else if (event->type() == QEvent::MouseButtonRelease && headerPressed_) {
      headerPressed_ = false;
      const int column = resizedWhilePressed_;
      // Reset before the signal, so a slot that resizes columns starts from a clean state.
      resizedWhilePressed_ = -1;
      if (column >= 0) emit ColumnResizedByUser(column);
    }
  }
  return QAbstractItemView::eventFilter(watched, event);
}

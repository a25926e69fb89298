#pragma once
// A table of uniform rows for lists of any length: only the rows in sight
// are laid out and painted, and nothing is kept per row (a logger's history
// has millions). Rows are selected whole; the header resizes the columns
// but neither sorts nor moves them. The vertical scroll bar counts rows.
#include <QAbstractItemView>
#include <QHeaderView>

// A cell's background while its row is selected; a cell that has one gets
// no selection highlight of its own.
constexpr int SelectedBackgroundRole = Qt::UserRole + 1;

class VirtualTableView : public QAbstractItemView {
  Q_OBJECT

 public:
  explicit VirtualTableView(QWidget* parent = nullptr);

  void setModel(QAbstractItemModel* model) override;
  QHeaderView* Header() const { return header_; }

  int RowCount() const;
  int RowHeight() const { return rowHeight_; }
  // The row at the top of the viewport.
  int TopRow() const;
  // Rows that fit wholly into the viewport, at least 1.
  int RowsPerPage() const;
  // Scrolls vertically as little as needed to show the row wholly.
  void EnsureRowVisible(int row);

  // The widest cell among the rows in sight (never all rows).
  int sizeHintForColumn(int column) const override;
  void ResizeColumnToContents(int column);

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  // Typing does not search: that would ask every row for its text.
  void keyboardSearch(const QString&) override {}

 signals:
  // The user has finished resizing a column: a drag on its divider ended,
  // or a double click on the divider fitted it to its contents.
  void ColumnResizedByUser(int column);

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override;
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void UpdateRowHeight();
  void UpdateScrollRanges();
  void OnSectionResized(int column);
  QModelIndex Index(int row, int column) const;
  // Viewport y of a row's top edge; far rows are clamped to the int range.
  int RowY(int row) const;

  QHeaderView* header_;
  int rowHeight_ = 1;
  bool inGeometryUpdate_ = false;
  bool headerPressed_ = false;
  int resizedWhilePressed_ = -1;
};

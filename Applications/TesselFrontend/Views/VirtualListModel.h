#pragma once
// The items of a virtual list: a row count and the columns' titles. The
// list holds no cell; each one is asked of the list's owner when the view
// shows it.
#include <QAbstractTableModel>
#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class VirtualListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  struct Column {
    QString title;
    Qt::Alignment alignment = Qt::AlignLeft;
  };
  // What a cell shows; colours left empty are the view's own.
  struct Cell {
    QString text;
    std::optional<QColor> background;
    std::optional<QColor> selectedBackground;
    std::optional<QColor> foreground;
  };
  using CellSource = std::function<void(int row, int column, Cell& cell)>;

  explicit VirtualListModel(CellSource source, QObject* parent = nullptr);

  int ItemCount() const { return count_; }
  // Rows come and go at the end, so the view keeps its columns, its scroll
  // position and the selection of the rows that stay.
  void SetItemCount(int count);
  // The cells of these rows are asked again. Only the rows in sight are
  // named: a view looks at every index of the range it is told of.
  void RefreshRows(int first, int last);

  // Replaces all columns; the view forgets their widths.
  void SetColumns(std::vector<Column> columns);
  const std::vector<Column>& Columns() const { return columns_; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  // One question to the owner for all the roles a delegate asks at once.
  void multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QVariant Value(const Cell& cell, int column, int role) const;

  CellSource source_;
  std::vector<Column> columns_;
  int count_ = 0;
};

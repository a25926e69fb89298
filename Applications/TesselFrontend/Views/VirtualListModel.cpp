/*
 * Serves a flat table whose cells come from a callback at the moment a view asks, so only the row
 * count and the columns are stored. SetItemCount, RefreshRows and SetColumns tell the views what
 * changed; data and multiData then fetch a Cell from the source and let Value pick out the part
 * for a role.
 */
#include "VirtualListModel.h"

#include <QBrush>

#include "VirtualTableView.h"

VirtualListModel::VirtualListModel(CellSource source, QObject* parent)
    : QAbstractTableModel(parent), source_(std::move(source)) {}

// Growing from 10 to 13 announces rows 10 to 12 as inserted; shrinking from 10 to 4 announces 4 to
// 9 as removed. count_ changes between the begin and end calls, as Qt requires. An equal count
// signals nothing, and a negative one counts as 0.
void VirtualListModel::SetItemCount(int count) {
  count = std::max(0, count);
  if (count > count_) {
    beginInsertRows(QModelIndex(), count_, count - 1);
    count_ = count;
    endInsertRows();
  } else if (count < count_) {
    beginRemoveRows(QModelIndex(), count, count_ - 1);
    count_ = count;
    endRemoveRows();
  }
}

void VirtualListModel::RefreshRows(int first, int last) {
  first = std::max(first, 0);
  last = std::min(last, count_ - 1);
  // With no rows left after clamping, or no columns, there is no valid index to name.
  if (first > last || columns_.empty()) return;
  emit dataChanged(index(first, 0), index(last, static_cast<int>(columns_.size()) - 1));
}

void VirtualListModel::SetColumns(std::vector<Column> columns) {
  beginResetModel();
  columns_ = std::move(columns);
  endResetModel();
}

int VirtualListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count_; }

int VirtualListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant VirtualListModel::Value(const Cell& cell, int column, int role) const {
  switch (role) {
    case Qt::DisplayRole: return cell.text;
    case Qt::TextAlignmentRole:
      return static_cast<int>(columns_[static_cast<std::size_t>(column)].alignment | Qt::AlignVCenter);
    case Qt::BackgroundRole: return cell.background ? QVariant(QBrush(*cell.background)) : QVariant();
    case Qt::ForegroundRole: return cell.foreground ? QVariant(QBrush(*cell.foreground)) : QVariant();
    case SelectedBackgroundRole:
      return cell.selectedBackground ? QVariant(QBrush(*cell.selectedBackground)) : QVariant();
    default: return QVariant();
  }
}

QVariant VirtualListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) return QVariant();
  Cell cell;
  // Alignment comes from the column alone, so the source is asked only for roles that read the
  // cell.
  if (role == Qt::DisplayRole || role == Qt::BackgroundRole || role == Qt::ForegroundRole ||
      role == SelectedBackgroundRole)
    source_(index.row(), index.column(), cell);
  return Value(cell, index.column(), role);
}

void VirtualListModel::multiData(const QModelIndex& index, QModelRoleDataSpan roleDataSpan) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid)) {
    // The caller's span may hold old values, so an invalid index clears each of them.
    for (QModelRoleData& roleData : roleDataSpan) roleData.clearData();
    return;
  }
  Cell cell;
  source_(index.row(), index.column(), cell);
  for (QModelRoleData& roleData : roleDataSpan) roleData.setData(Value(cell, index.column(), roleData.role()));
}

QVariant VirtualListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= static_cast<int>(columns_.size())) return QVariant();
  const Column& column = columns_[static_cast<std::size_t>(section)];
  if (role == Qt::DisplayRole) return column.title;
  if (role == Qt::TextAlignmentRole) return static_cast<int>(column.alignment | Qt::AlignVCenter);
  return QVariant();
}

Qt::ItemFlags VirtualListModel::flags(const QModelIndex& index) const {
  return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

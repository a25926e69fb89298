/*
 * Turns a template's tree of layout nodes into nested Qt layouts around controls that already
 * exist. BuildDialogLayout first applies the template's sizes to the controls, then lets Builder
 * walk the tree: MakeLayout creates a layout for each container node and Add places its children,
 * each calling the other for nested containers. Nodes refer to controls by their index in the
 * template, so the control list must keep that order. FrameLayout handles groups, laying a group
 * box behind the inner layout without making it the parent of the controls.
 */
#include "DialogLayout.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QWidgetItem>

#include "Controls.h"

FrameLayout::FrameLayout(GroupBoxControl* frame, QLayout* inner) : frame_(new QWidgetItem(frame)), inner_(inner) {
  setContentsMargins(0, 0, 0, 0);
  // This gives the inner layout its parent, so that changes inside it reach the outer layouts. The
  // frame needs no such step, as a widget item is not a layout.
  addChildLayout(inner_);
}

FrameLayout::~FrameLayout() {
  // This deletes the layout item only; the group box widget belongs to the dialog.
  delete frame_;
  delete inner_;
}

// The two parts are fixed at construction, so nothing can be added later.
void FrameLayout::addItem(QLayoutItem*) {}
int FrameLayout::count() const { return (frame_ ? 1 : 0) + (inner_ ? 1 : 0); }

QLayoutItem* FrameLayout::itemAt(int index) const {
  // Indexes stay dense: once the frame has been taken, the inner layout moves to index 0. Code
  // that empties a layout by calling takeAt(0) until it returns null therefore gets both parts.
  if (index == 0) return frame_ ? frame_ : inner_;
  if (index == 1 && frame_) return inner_;
  return nullptr;
}

QLayoutItem* FrameLayout::takeAt(int index) {
  // Ownership passes to the caller; clearing the member keeps the destructor from deleting the
  // item a second time.
  QLayoutItem* item = itemAt(index);
  if (item == frame_) frame_ = nullptr;
  else if (item == inner_) inner_ = nullptr;
  return item;
}

QMargins FrameLayout::Margins() const {
  auto* box = frame_ ? dynamic_cast<GroupBoxControl*>(frame_->widget()) : nullptr;
  return box ? box->FrameMargins() : QMargins();
}

QSize FrameLayout::sizeHint() const {
  const QMargins m = Margins();
  QSize inner = inner_ ? inner_->sizeHint() : QSize();
  QSize size(inner.width() + m.left() + m.right(), inner.height() + m.top() + m.bottom());
  // The frame's own minimum keeps a long caption readable over narrow content. With side margins
  // of 11, content 40 wide needs 62, but a caption that needs 80 makes the group 80 wide.
  if (frame_) size = size.expandedTo(frame_->minimumSize());
  return size;
}

QSize FrameLayout::minimumSize() const {
  const QMargins m = Margins();
  QSize inner = inner_ ? inner_->minimumSize() : QSize();
  QSize size(inner.width() + m.left() + m.right(), inner.height() + m.top() + m.bottom());
  if (frame_) size = size.expandedTo(frame_->minimumSize());
  return size;
}

void FrameLayout::setGeometry(const QRect& rect) {
  QLayout::setGeometry(rect);
  // The frame gets the whole rectangle and the content the part inside the margins. Both use the
  // same coordinates, as the group box and the controls are siblings.
  if (frame_) frame_->setGeometry(rect);
  if (inner_) inner_->setGeometry(rect.marginsRemoved(Margins()));
}

Qt::Orientations FrameLayout::expandingDirections() const {
  return inner_ ? inner_->expandingDirections() : Qt::Orientations();
}

bool FrameLayout::hasHeightForWidth() const { return inner_ && inner_->hasHeightForWidth(); }

int FrameLayout::heightForWidth(int width) const {
  const QMargins m = Margins();
  // Qt asks this only when hasHeightForWidth is true, which guarantees an inner layout. With side
  // margins of 11, top 22 and bottom 10, a width of 200 leaves 178 for the content; if that needs
  // a height of 40, the result is 72.
  return inner_->heightForWidth(width - m.left() - m.right()) + m.top() + m.bottom();
}

namespace {

class Builder {
 public:
  Builder(QWidget* dialog, const DialogTemplate& t, const std::vector<QWidget*>& controls)
      : dialog_(dialog), template_(t), controls_(controls) {}

  // The result is never null: a node for which MakeLayout gives nothing ends up in a column, which
  // may stay empty.
  QLayout* Build(const LayoutNode& node) {
    QLayout* layout = MakeLayout(node);
    if (!layout) {
      // A single control or group as the root: wrap it in a column.
      auto* column = new QVBoxLayout;
      Add(column, node, Qt::Vertical);
      layout = column;
    }
    return layout;
  }

 private:
  QWidget* Control(const LayoutNode& node) const {
    // node.control is a position in the control list, not a control id; an index out of range
    // gives null and the callers skip the node.
    return node.control >= 0 && node.control < static_cast<int>(controls_.size()) ? controls_[node.control] : nullptr;
  }

  void Size(QWidget* widget, const ControlTemplate& t) {
    // A width or height of zero leaves the widget's own size rules in place. An edit that does not
    // expand gets exactly its template width, while other controls may grow beyond theirs.
    if (t.widthDlu > 0) {
      const int width = DluX(widget, t.widthDlu);
      // A picker keeps its width as a floor: its format may need more.
      if (auto* picker = dynamic_cast<DateTimePickerControl*>(widget)) picker->SetTemplateWidth(width);
      else if (qobject_cast<QLineEdit*>(widget) && !t.expand) widget->setFixedWidth(width);
      else widget->setMinimumWidth(width);
    }
    if (t.heightDlu > 0) widget->setMinimumHeight(DluY(widget, t.heightDlu));
    QSizePolicy policy = widget->sizePolicy();
    if (t.expand) policy.setHorizontalPolicy(QSizePolicy::Expanding);
    // Lets the layout ask wrapped text how tall it becomes at the width it is given.
    if (t.wrap) policy.setHeightForWidth(true);
    widget->setSizePolicy(policy);
  }

  QLayout* MakeLayout(const LayoutNode& node) {
    switch (node.kind) {
      case LayoutKind::Row: {
        auto* row = new QHBoxLayout;
        row->setSpacing(DluX(dialog_, 4));
        // A stretch in front pushes the children to the right; a second one behind them centres
        // the row, so centring wins if both flags are set.
        if (node.alignRight || node.alignCenter) row->addStretch(1);
        for (const LayoutNode& child : node.children) Add(row, child, Qt::Horizontal);
        if (node.alignCenter) row->addStretch(1);
        return row;
      }
      case LayoutKind::Column: {
        auto* column = new QVBoxLayout;
        column->setSpacing(DluY(dialog_, 4));
        for (const LayoutNode& child : node.children) Add(column, child, Qt::Vertical);
        return column;
      }
      case LayoutKind::Grid: {
        auto* grid = new QGridLayout;
        grid->setHorizontalSpacing(DluX(dialog_, 4));
        grid->setVerticalSpacing(DluY(dialog_, 3));
        const int columns = node.columns > 0 ? node.columns : 1;
        int row = 0, column = 0;
        for (const LayoutNode& cell : node.children) {
          // The span is cut to what is left of the row and is at least 1. With 3 columns and two
          // cells of span 2, the first takes columns 0 and 1, the second gets min(2, 3 - 2) = 1,
          // and the next cell starts a new row.
          const int span = std::max(1, std::min(cell.span, columns - column));
          if (QLayout* inner = MakeLayout(cell)) grid->addLayout(inner, row, column, 1, span);
          else if (QWidget* widget = Control(cell)) grid->addWidget(widget, row, column, 1, span);
          // The position advances even if the cell gave neither a layout nor a widget, so such a
          // cell leaves a gap in the grid.
          column += span;
          if (column >= columns) {
            column = 0;
            ++row;
          }
        }
        return grid;
      }
      case LayoutKind::Group: {
        auto* frame = dynamic_cast<GroupBoxControl*>(Control(node));
        // Only the first child of a group is laid out, so several items need a row, column or grid
        // around them. If the node's control is not a group box, the content is placed without a
        // frame.
        QLayout* inner = node.children.empty() ? new QVBoxLayout : Build(node.children.front());
        if (!frame) return inner;
        return new FrameLayout(frame, inner);
      }
      default: return nullptr;
    }
  }

  void Add(QBoxLayout* box, const LayoutNode& node, Qt::Orientation orientation) {
    switch (node.kind) {
      case LayoutKind::Stretch: box->addStretch(1); return;
      case LayoutKind::Space:
        // The size is in dialog units, scaled along the direction of the box: by width in a row,
        // by height in a column.
        box->addSpacing(orientation == Qt::Horizontal ? DluX(dialog_, node.size) : DluY(dialog_, node.size));
        return;
      case LayoutKind::Empty: return;
      case LayoutKind::Control:
        if (QWidget* widget = Control(node)) box->addWidget(widget);
        return;
      default:
        if (QLayout* layout = MakeLayout(node)) box->addLayout(layout);
        return;
    }
  }

 public:
  void SizeAll() {
    // Controls and template entries are paired by index, and the shorter list ends the loop.
    for (std::size_t i = 0; i < controls_.size() && i < template_.controls.size(); ++i)
      if (controls_[i]) Size(controls_[i], template_.controls[i]);
  }

 private:
  QWidget* dialog_;
  const DialogTemplate& template_;
  const std::vector<QWidget*>& controls_;
};

}  // namespace

QLayout* BuildDialogLayout(QWidget* dialog, const DialogTemplate& dialogTemplate,
                           const std::vector<QWidget*>& controls) {
  Builder builder(dialog, dialogTemplate, controls);
  builder.SizeAll();
  QLayout* layout = builder.Build(dialogTemplate.layout);
  // The same number of units gives different pixels in each direction: with a base of 7 by 16, a
  // margin of 7 becomes 12 at the sides and 14 at the top and bottom.
  const int margin = DluX(dialog, dialogTemplate.marginDlu);
  layout->setContentsMargins(margin, DluY(dialog, dialogTemplate.marginDlu), margin,
                             DluY(dialog, dialogTemplate.marginDlu));
  return layout;
}

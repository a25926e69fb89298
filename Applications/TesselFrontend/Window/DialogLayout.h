#pragma once
// Turns a template's layout tree into Qt layouts over the dialog's controls.
#include <QLayout>
#include <vector>

#include "DialogTemplate.h"

class GroupBoxControl;

// Lays a group box frame around an inner layout; the frame is a sibling of
// what it holds, drawn beneath it.
class FrameLayout : public QLayout {
 public:
  FrameLayout(GroupBoxControl* frame, QLayout* inner);
  ~FrameLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override;
  QLayoutItem* itemAt(int index) const override;
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  void setGeometry(const QRect& rect) override;
  Qt::Orientations expandingDirections() const override;
  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;

 private:
  QMargins Margins() const;

  QLayoutItem* frame_;
  QLayout* inner_;
};

// Builds the layout of the template over controls (template order); the
// result belongs to the caller (usually set on the dialog).
QLayout* BuildDialogLayout(QWidget* dialog, const DialogTemplate& dialogTemplate,
                           const std::vector<QWidget*>& controls);

/*
 * Builds dialog templates from nested builder calls and looks them up by id. Tpl functions return
 * Node values, each holding at most one control inline, which the chained setters adjust before
 * the node is nested in a row, column, grid or group. Dialog() then walks the finished tree,
 * moving the controls into one flat list and leaving indexes into that list in the layout tree.
 * FindDialogTemplate asks the one source function set for the process, so the source has to be set
 * before the first lookup.
 */
#include "DialogTemplate.h"

#include <utility>

namespace {
DialogTemplateSource g_source = nullptr;
}

void SetDialogTemplateSource(DialogTemplateSource source) { g_source = source; }

// Without a source the lookup answers like an unknown id, with nullptr.
const DialogTemplate* FindDialogTemplate(int id) { return g_source ? g_source(id) : nullptr; }

// Returns the first control with the id, so of several sharing one id the earliest in template
// order wins. The pointer refers into controls and ends with that vector's storage.
const ControlTemplate* DialogTemplate::Find(int controlId) const {
  for (const ControlTemplate& c : controls)
    if (c.id == controlId) return &c;
  return nullptr;
}

namespace Tpl {

// Written to the node itself, so a nested layout can span columns as well as a control can. The
// setters take and return an rvalue, which lets them chain on the temporary a builder returned;
// the reference is good until the end of that full expression.
Node&& Node::Span(int n) && {
  span = n;
  return std::move(*this);
}
// Like the setters below, this leaves a node without a control, such as a row or a stretch,
// unchanged.
Node&& Node::Width(int dlu) && {
  if (!control.empty()) control.front().widthDlu = dlu;
  return std::move(*this);
}
Node&& Node::Height(int dlu) && {
  if (!control.empty()) control.front().heightDlu = dlu;
  return std::move(*this);
}
Node&& Node::Expand() && {
  if (!control.empty()) control.front().expand = true;
  return std::move(*this);
}
Node&& Node::Hidden() && {
  if (!control.empty()) control.front().hidden = true;
  return std::move(*this);
}
Node&& Node::Disabled() && {
  if (!control.empty()) control.front().disabled = true;
  return std::move(*this);
}
Node&& Node::Text(std::wstring text) && {
  if (!control.empty()) control.front().text = std::move(text);
  return std::move(*this);
}
// Adds bits to those the builder chose; it cannot clear any.
Node&& Node::Style(DWORD bits) && {
  if (!control.empty()) control.front().style |= bits;
  return std::move(*this);
}

namespace {

Node MakeControl(int id, const wchar_t* className, DWORD style, std::wstring text) {
  Node node;
  node.kind = LayoutKind::Control;
  ControlTemplate c;
  c.id = id;
  c.className = className;
  c.style = style;
  c.text = std::move(text);
  node.control.push_back(std::move(c));
  return node;
}

// An initializer_list gives const access to its elements, so the items, with their whole subtrees,
// are copied here rather than moved.
Node MakeLayout(LayoutKind kind, std::initializer_list<Node> items) {
  Node node;
  node.kind = kind;
  node.children.assign(items.begin(), items.end());
  return node;
}

// Appends a node's control before descending, which gives template order. A Column of Label 10 and
// a Group 20 around Push 30 yields controls 10, 20, 30, and the group's node gets index 1. A node
// without a control keeps index -1.
LayoutNode Flatten(const Node& node, std::vector<ControlTemplate>& controls) {
  LayoutNode out;
  out.kind = node.kind;
  out.columns = node.columns;
  out.span = node.span;
  out.size = node.size;
  out.alignRight = node.alignRight;
  out.alignCenter = node.alignCenter;
  if (!node.control.empty()) {
    out.control = static_cast<int>(controls.size());
    controls.push_back(node.control.front());
  }
  for (const Node& child : node.children) out.children.push_back(Flatten(child, controls));
  return out;
}

}  // namespace

Node Label(int id, std::wstring text) { return MakeControl(id, L"Static", SS_LEFT, std::move(text)); }
Node CenteredLabel(int id, std::wstring text) { return MakeControl(id, L"Static", SS_CENTER, std::move(text)); }
Node RightLabel(int id, std::wstring text) { return MakeControl(id, L"Static", SS_RIGHT, std::move(text)); }

// Height is reckoned at 8 dialog units a line, so 3 lines ask for 24.
Node Paragraph(int id, int widthDlu, int lines, std::wstring text) {
  Node node = MakeControl(id, L"Static", SS_LEFT, std::move(text));
  ControlTemplate& c = node.control.front();
  c.wrap = true;
  c.widthDlu = widthDlu;
  c.heightDlu = lines * 8;
  return node;
}

Node Push(int id, std::wstring text) { return MakeControl(id, L"Button", BS_PUSHBUTTON, std::move(text)); }
Node DefPush(int id, std::wstring text) { return MakeControl(id, L"Button", BS_DEFPUSHBUTTON, std::move(text)); }
Node Check(int id, std::wstring text) { return MakeControl(id, L"Button", BS_AUTOCHECKBOX, std::move(text)); }

Node Edit(int id, int widthDlu, DWORD style) {
  Node node = MakeControl(id, L"Edit", style, L"");
  node.control.front().widthDlu = widthDlu;
  return node;
}

Node DropList(int id, int widthDlu) {
  Node node = MakeControl(id, L"ComboBox", CBS_DROPDOWNLIST, L"");
  node.control.front().widthDlu = widthDlu;
  return node;
}

Node Progress(int id, int widthDlu) {
  Node node = MakeControl(id, L"msctls_progress32", 0, L"");
  node.control.front().widthDlu = widthDlu;
  node.control.front().heightDlu = 10;
  return node;
}

Node DatePicker(int id, int widthDlu) {
  Node node = MakeControl(id, L"SysDateTimePick32", 0, L"");
  node.control.front().widthDlu = widthDlu;
  return node;
}

Node TimePicker(int id, int widthDlu) {
  Node node = MakeControl(id, L"SysDateTimePick32", DTS_TIMEFORMAT, L"");
  node.control.front().widthDlu = widthDlu;
  return node;
}

Node Control(int id, std::wstring className, int widthDlu, int heightDlu, DWORD style) {
  Node node = MakeControl(id, className.c_str(), style, L"");
  node.control.front().widthDlu = widthDlu;
  node.control.front().heightDlu = heightDlu;
  return node;
}

// The group starts as an ordinary control and is then turned into a Group node, so it carries both
// the frame's control and its single child. As Flatten takes the control first, the frame comes
// before everything it encloses in template order.
Node Group(int id, Node inner, std::wstring text) {
  Node node = MakeControl(id, L"Button", BS_GROUPBOX, std::move(text));
  node.kind = LayoutKind::Group;
  node.children.push_back(std::move(inner));
  return node;
}

Node Row(std::initializer_list<Node> items) { return MakeLayout(LayoutKind::Row, items); }
Node Column(std::initializer_list<Node> items) { return MakeLayout(LayoutKind::Column, items); }

Node Grid(int columns, std::initializer_list<Node> cells) {
  Node node = MakeLayout(LayoutKind::Grid, cells);
  node.columns = columns;
  return node;
}

// An ordinary Row apart from the alignment flag; Centered works the same way with its own flag.
Node Buttons(std::initializer_list<Node> items) {
  Node node = MakeLayout(LayoutKind::Row, items);
  node.alignRight = true;
  return node;
}

Node Centered(std::initializer_list<Node> items) {
  Node node = MakeLayout(LayoutKind::Row, items);
  node.alignCenter = true;
  return node;
}

Node Stretch() {
  Node node;
  node.kind = LayoutKind::Stretch;
  return node;
}

Node Space(int dlu) {
  Node node;
  node.kind = LayoutKind::Space;
  node.size = dlu;
  return node;
}

Node Empty() { return Node{}; }

// Flatten fills t.controls while it builds t.layout, so the indexes in the layout hold as long as
// the order of controls is not changed. The minimum height and the margin keep their defaults.
DialogTemplate Dialog(int id, std::wstring caption, Node root, int minWidthDlu) {
  DialogTemplate t;
  t.id = id;
  t.caption = std::move(caption);
  t.minWidthDlu = minWidthDlu;
  t.layout = Flatten(root, t.controls);
  return t;
}

}  // namespace Tpl

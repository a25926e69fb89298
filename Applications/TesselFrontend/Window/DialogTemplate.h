#pragma once
// Dialog templates as data: a dialog id, its template caption and its
// controls (id, window class, style, template text, size in dialog units),
// plus a layout tree that places them. The controls become direct children
// of the dialog in template order (document order of the tree); group boxes
// are controls like the others, drawn around the part of the layout they
// frame, never parents of it. Layouts grow to their texts, so every language
// fits.
#include <initializer_list>
#include <string>
#include <vector>

#include "WindowTypes.h"

struct ControlTemplate {
  int id = 0;
  std::wstring className;  // "Static", "Button", "Edit", "ComboBox", ...
  DWORD style = 0;         // the class's style bits (BS_GROUPBOX, SS_CENTER, ...)
  std::wstring text;       // template text; the language strings replace it
  int widthDlu = 0;        // wanted width in dialog units (0: from the content)
  int heightDlu = 0;       // wanted height in dialog units (0: from the content)
  bool wrap = false;       // a multi-line text that wraps at its width
  bool expand = false;     // takes the spare width of its row
  bool hidden = false;
  bool disabled = false;
};

enum class LayoutKind { Control, Row, Column, Grid, Group, Stretch, Space, Empty };

struct LayoutNode {
  LayoutKind kind = LayoutKind::Empty;
  int control = -1;                  // Control and Group: index into DialogTemplate::controls
  std::vector<LayoutNode> children;  // Row, Column, Group (one child), Grid cells
  int columns = 0;                   // Grid: number of columns; children are the cells row by row
  int span = 1;                      // a Grid cell spanning this many columns
  int size = 0;                      // Space: dialog units
  bool alignRight = false;           // Row: items to the right edge
  bool alignCenter = false;          // Row: items centred
};

struct DialogTemplate {
  int id = 0;
  std::wstring caption;
  std::vector<ControlTemplate> controls;
  LayoutNode layout;
  int minWidthDlu = 0;
  int minHeightDlu = 0;
  int marginDlu = 7;

  const ControlTemplate* Find(int controlId) const;
};

// The builder: nodes hold their controls inline until Dialog() flattens the
// tree into template order.
namespace Tpl {

struct Node {
  LayoutKind kind = LayoutKind::Empty;
  std::vector<ControlTemplate> control;  // zero or one
  std::vector<Node> children;
  int columns = 0;
  int span = 1;
  int size = 0;
  bool alignRight = false;
  bool alignCenter = false;

  Node&& Span(int columns) &&;
  Node&& Width(int dlu) &&;
  Node&& Height(int dlu) &&;
  Node&& Expand() &&;
  Node&& Hidden() &&;
  Node&& Disabled() &&;
  Node&& Text(std::wstring text) &&;
  Node&& Style(DWORD bits) &&;
};

// Controls.
Node Label(int id, std::wstring text = L"");
Node CenteredLabel(int id, std::wstring text = L"");
Node RightLabel(int id, std::wstring text = L"");
// A multi-line static of that width and at least that many lines.
Node Paragraph(int id, int widthDlu, int lines, std::wstring text = L"");
Node Push(int id, std::wstring text = L"");
Node DefPush(int id, std::wstring text = L"");
Node Check(int id, std::wstring text = L"");
Node Edit(int id, int widthDlu, DWORD style = 0);
Node DropList(int id, int widthDlu);
Node Progress(int id, int widthDlu);
Node DatePicker(int id, int widthDlu = 60);
Node TimePicker(int id, int widthDlu = 50);
Node Control(int id, std::wstring className, int widthDlu, int heightDlu, DWORD style = 0);
Node Group(int id, Node inner, std::wstring text = L"");

// Layout.
Node Row(std::initializer_list<Node> items);
Node Column(std::initializer_list<Node> items);
Node Grid(int columns, std::initializer_list<Node> cells);
// Push buttons at the right edge, as dialogs end.
Node Buttons(std::initializer_list<Node> items);
Node Centered(std::initializer_list<Node> items);
Node Stretch();
Node Space(int dlu);
Node Empty();

DialogTemplate Dialog(int id, std::wstring caption, Node root, int minWidthDlu = 0);

}  // namespace Tpl

// The program's templates by id; nullptr for an unknown id. The program
// points the layer at its resources once at start (tests at their own).
using DialogTemplateSource = const DialogTemplate* (*)(int id);
void SetDialogTemplateSource(DialogTemplateSource source);
const DialogTemplate* FindDialogTemplate(int id);

// The "Message View" window: one message shown element by element. In request mode the user
// edits a queued request (its request type and elements, or imports the elements from the
// mapping database) and OK hands back the recomposed text. In response mode a server response
// is shown read-only, and an element carrying label data can be rendered and viewed.
#pragma once

#include <QDialog>
#include <QFont>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

#include "protocol/ElementRow.h"
#include "widgets/Prompt.h"

class CGridListCtrl;
class QComboBox;
class QItemSelection;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace corvane {

// What the Import button brings back: the element rows in order and the chosen request type.
struct ImportedElements {
  QString requestType;
  std::vector<ElementRow> rows;
};

// Runs the import window over `parent`; nothing when the user cancelled it.
using ImportElementsFn = std::function<std::optional<ImportedElements>(QWidget* parent)>;

// Renders a label element's value and shows the label in a modal viewer; returns when the
// viewer has closed. Failures are silent.
using ViewLabelFn = std::function<void(const QString& labelText)>;

// What a message editor reaches outside itself, given to it by whoever opens it: the seam its
// messages go through, what Import runs and what View Label runs. Import and View Label do
// nothing while their function is empty.
struct EditorServices {
  ui::PromptSeam& prompt;
  ImportElementsFn importElements;
  ViewLabelFn viewLabel;
};

// The import window over the mapping database (CImportElemDlg), its messages going through
// `prompt`: what Import runs in the tester.
ImportElementsFn DatabaseImport(ui::PromptSeam& prompt);

}  // namespace corvane

class CMsgViewDlg : public QDialog {
  Q_OBJECT
 public:
  enum ControlIds {
    IDC_MESSAGE = 1014,
    IDC_ELEMENTS = 1015,
    IDC_COPY = 1018,
    IDC_COMPOSE = 1019,
    IDC_PASTE = 1020,
    IDC_REQUEST_TYPE = 1021,
    IDC_REQUEST_LABEL = 1022,
    IDC_MODE_LABEL = 1023,
    IDC_INSERT = 1024,
    IDC_DELETE = 1025,
    IDC_VIEW_LABEL = 1026,
    IDC_CLEAR_ALL = 1027,
    IDC_IMPORT = 1028,
    IDC_OK = 1,
    IDC_CLOSE = 2,
  };
  enum Columns { kKey, kValue, kReq, kLen, kNameRe };

  // The request types the request type box offers (any other text may be typed).
  static const QStringList& RequestTypes();

  explicit CMsgViewDlg(const corvane::EditorServices& services, QWidget* parent = nullptr);
  ~CMsgViewDlg() override;

  // Set before the window is shown: request mode edits a request, response mode (the default)
  // shows a response read-only.
  void SetRequestMode(bool requestMode) { requestMode_ = requestMode; }
  bool RequestMode() const { return requestMode_; }

  // The message: set before showing; after OK in request mode, the recomposed request.
  void SetMessageText(const QString& text) { messageText_ = text; }
  QString MessageText() const { return messageText_; }

  // The font of the main window's lists, which the text box and the element list take when
  // there is a message to show. The dialog's own font until set.
  void SetListFont(const QFont& font) { listFont_ = font; }

  // What Import and View Label run from now on, in place of the functions the editor was given.
  void SetImportElements(corvane::ImportElementsFn importElements);
  void SetLabelViewer(corvane::ViewLabelFn viewLabel);

  // The element rows as the list holds them now (every column).
  std::vector<corvane::ElementRow> Rows() const;
  CGridListCtrl* ElementList() const { return elementList_; }

  // Command handlers.
  void OnCopy();
  void OnPaste();
  void OnCompose();
  void OnInsert();
  void OnDelete();
  void OnClearAll();
  void OnImport();
  void OnViewLabel();
  void OnOK();

  // OK in request mode; ignored in response mode, where the window closes only with Close.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildControls();
  void OnInitDialog();
  // The one exchange in each direction between the fields and the controls.
  void ShowFields();
  void ReadFields();
  // Shows a request type: the first list entry beginning with it (without regard to case),
  // else the text itself.
  void ShowRequestType(const QString& requestType);
  // Reads the text box's message into the element list.
  void ReadMessageIntoList();
  // Composes the rows into the message text. `showRequestType` is false while the user types
  // in the request type box, so that the box keeps exactly what was typed.
  void Compose(bool showRequestType);
  void AppendElement(const corvane::ElementRow& row);
  void SortByColumn(int column);
  void OnRowDoubleClicked(int row);
  void OnSelectionChanged(const QItemSelection& selected);

  // Fields, in the order the window holds them.
  bool requestMode_ = false;
  bool sortDescending_ = true;
  int sortColumn_ = 0;
  CGridListCtrl* elementList_ = nullptr;
  QString messageText_;
  QString requestType_;
  QString modeLabel_;

  bool initialised_ = false;
  QFont listFont_;
  corvane::ui::PromptSeam& prompt_;
  corvane::ImportElementsFn importElements_;
  corvane::ViewLabelFn viewLabel_;

  QLabel* modeLabelControl_ = nullptr;
  QPlainTextEdit* messageBox_ = nullptr;
  QComboBox* requestTypeBox_ = nullptr;
  QPushButton* viewLabelButton_ = nullptr;
};

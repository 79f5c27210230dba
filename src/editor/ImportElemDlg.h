// The "Import Elements From Database" window, opened by the message editor's Import button. It
// reads the mapping database's di_map table over ODBC and builds the complete element list of
// one carrier's request type: CARRIER and SERVICE, the request-level elements, then the
// package-level elements once per package and the item-level elements once per item.
#pragma once

#include <QDialog>
#include <QString>
#include <vector>

#include "protocol/ElementRow.h"
#include "widgets/Prompt.h"

class QComboBox;
class QLineEdit;

namespace corvane {

// The default user name for the mapping database.
inline const QString kDefaultDatabaseUser = QStringLiteral("mq_usr");

// The default database password: the environment variable CORVANE_DIDB_PASSWORD when it is set,
// otherwise the key "DefaultPassword" of section "Database" in the tester's profile, otherwise
// empty. The tester reads it and never writes, logs or shows it.
QString DefaultDatabasePassword();

}  // namespace corvane

class CImportElemDlg : public QDialog {
  Q_OBJECT
 public:
  enum ControlIds {
    IDC_DSN = 1039,
    IDC_REFRESH = 1040,
    IDC_USER_NAME = 1041,
    IDC_PASSWORD = 1042,
    IDC_CARRIER = 1043,
    IDC_REQUEST = 1021,
    IDC_FETCH = 1044,
    IDC_PKG_COUNT = 1045,
    IDC_ITM_COUNT = 1046,
    IDC_PKG_SPIN = 1047,
    IDC_ITM_SPIN = 1048,
    IDC_IMPORT = 1,
    IDC_CANCEL = 2,
  };

  // Database failures and refused counts are reported through `prompt`.
  explicit CImportElemDlg(corvane::ui::PromptSeam& prompt, QWidget* parent = nullptr);

  // The rows built by the last Import, in order.
  std::vector<corvane::ElementRow> elements() const { return elementList_; }
  // The request type chosen for the last Import.
  QString requestType() const { return requestType_; }

  // Handlers of the window's buttons.
  void OnRefresh();
  void OnFetch();
  void OnImport();

 private:
  void buildControls();
  void showFields();
  // Reads the boxes into the fields; false (after the standard message) when a count is not a
  // valid number, in which case that count and the ones after it keep their previous values.
  bool readFields();

  corvane::ui::PromptSeam& prompt_;
  std::vector<corvane::ElementRow> elementList_;
  QString dsn_ = QStringLiteral("didb");
  QString userName_ = corvane::kDefaultDatabaseUser;
  QString password_;
  QString carrier_;
  QString requestType_;
  unsigned packageCount_ = 0;
  unsigned itemCount_ = 0;

  QComboBox* dsnBox_ = nullptr;
  QLineEdit* userBox_ = nullptr;
  QLineEdit* passwordBox_ = nullptr;
  QComboBox* carrierBox_ = nullptr;
  QComboBox* requestBox_ = nullptr;
  QLineEdit* packageBox_ = nullptr;
  QLineEdit* itemBox_ = nullptr;
};

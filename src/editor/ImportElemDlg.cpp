#include "editor/ImportElemDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>

#include "editor/ElementImport.h"
#include "editor/OdbcDataSources.h"
#include "editor/RSDiMap.h"
#include "widgets/DialogUnits.h"
#include "widgets/FieldExchange.h"
#include "widgets/Profile.h"
#include "widgets/Prompt.h"
#include "widgets/UpDownControl.h"
#include "widgets/WindowGeometry.h"
#include "widgets/WindowGrowth.h"

using namespace corvane::ui;

namespace corvane {

QString DefaultDatabasePassword() {
  const QByteArray fromEnvironment = qgetenv("CORVANE_DIDB_PASSWORD");
  if (!fromEnvironment.isNull()) return QString::fromLocal8Bit(fromEnvironment);
  return corvane::ui::UserProfile().value(QStringLiteral("Database/DefaultPassword")).toString();
}

}  // namespace corvane

namespace {

// The counts' arrows stop here; larger counts are refused when the boxes are read, since every
// package and item repeats its elements and the list would outgrow what the editor can show.
constexpr int kMaxCount = 10000;

// The wait cursor for as long as the database work lasts; restored before any message shows.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { restore(); }
  void restore() {
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
  }

 private:
  bool active_ = true;
};

// The lists of the DSN, carrier and request boxes are sorted without regard to case.
// The edit field keeps its text.
void AddSorted(QComboBox* box, const QString& text) {
  const QString edited = box->currentText();
  int index = 0;
  while (index < box->count() &&
         QString::compare(box->itemText(index), text, Qt::CaseInsensitive) <= 0) {
    ++index;
  }
  box->insertItem(index, text);
  box->setEditText(edited);
}

// Removes every entry of an editable box's list while its edit field keeps its text.
void ClearList(QComboBox* box) {
  const QString text = box->currentText();
  box->clear();
  box->setEditText(text);
}

QComboBox* EditableSortedBox(QWidget* parent) {
  auto* box = new QComboBox(parent);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  return box;
}

QLineEdit* CountBox(QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setAlignment(Qt::AlignRight);
  box->setValidator(
      new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
  return box;
}

}  // namespace

CImportElemDlg::CImportElemDlg(PromptSeam& prompt, QWidget* parent)
    : QDialog(parent), prompt_(prompt) {
  setWindowTitle(QStringLiteral("Import Elements From Database"));
  password_ = corvane::DefaultDatabasePassword();
  buildControls();
  showFields();
  OnRefresh();
}

void CImportElemDlg::buildControls() {
  setFont(DialogFont(10));
  const DialogUnits units(font());

  auto label = [this, &units](const QString& text, int x, int y, int w, int h) {
    auto* l = new QLabel(text, this);
    Place(l, units, x, y, w, h);
    return l;
  };
  auto group = [this, &units](const QString& title, int x, int y, int w, int h) {
    auto* g = new QGroupBox(title, this);
    Place(g, units, x, y, w, h);
    g->lower();
    return g;
  };
  auto button = [this, &units](const QString& text, int id, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, this);
    b->setAutoDefault(false);
    SetControlId(b, id);
    Place(b, units, x, y, w, h);
    return b;
  };

  QGroupBox* database = group(QStringLiteral("Database Information"), 7, 7, 196, 64);
  label(QStringLiteral("DSN"), 14, 21, 42, 8);
  dsnBox_ = EditableSortedBox(this);
  SetControlId(dsnBox_, IDC_DSN);
  Place(dsnBox_, units, 58, 19, 92, 13);
  QPushButton* refresh = button(QStringLiteral("&Refresh"), IDC_REFRESH, 154, 18, 42, 15);
  label(QStringLiteral("User Name"), 14, 38, 42, 8);
  userBox_ = new QLineEdit(this);
  SetControlId(userBox_, IDC_USER_NAME);
  Place(userBox_, units, 58, 36, 138, 13);
  label(QStringLiteral("Password"), 14, 55, 42, 8);
  passwordBox_ = new QLineEdit(this);
  passwordBox_->setEchoMode(QLineEdit::Password);
  SetControlId(passwordBox_, IDC_PASSWORD);
  Place(passwordBox_, units, 58, 53, 138, 13);

  QGroupBox* request = group(QStringLiteral("Request Information"), 7, 76, 196, 47);
  label(QStringLiteral("Carrier"), 14, 90, 42, 8);
  carrierBox_ = EditableSortedBox(this);
  SetControlId(carrierBox_, IDC_CARRIER);
  Place(carrierBox_, units, 58, 88, 92, 13);
  QPushButton* fetch = button(QStringLiteral("Fetch"), IDC_FETCH, 154, 87, 42, 15);
  label(QStringLiteral("Request"), 14, 107, 42, 8);
  requestBox_ = EditableSortedBox(this);
  SetControlId(requestBox_, IDC_REQUEST);
  Place(requestBox_, units, 58, 105, 92, 13);

  QGroupBox* counts = group(QStringLiteral("Packages && Items"), 7, 128, 196, 32);
  label(QStringLiteral("Pkg Count"), 14, 143, 36, 8);
  packageBox_ = CountBox(this);
  SetControlId(packageBox_, IDC_PKG_COUNT);
  Place(packageBox_, units, 52, 141, 38, 13);
  auto* packageSpin = new UpDownControl(packageBox_, 0, kMaxCount, this);
  SetControlId(packageSpin, IDC_PKG_SPIN);
  Place(packageSpin, units, 90, 141, 10, 13);
  QLabel* itemLabel = label(QStringLiteral("Itm Count"), 110, 143, 36, 8);
  itemBox_ = CountBox(this);
  SetControlId(itemBox_, IDC_ITM_COUNT);
  Place(itemBox_, units, 148, 141, 38, 13);
  auto* itemSpin = new UpDownControl(itemBox_, 0, kMaxCount, this);
  SetControlId(itemSpin, IDC_ITM_SPIN);
  Place(itemSpin, units, 186, 141, 10, 13);

  QPushButton* import = button(QStringLiteral("Import"), IDC_IMPORT, 98, 168, 50, 15);
  import->setDefault(true);
  import->setAutoDefault(true);
  QPushButton* cancel = button(QStringLiteral("Cancel"), IDC_CANCEL, 153, 168, 50, 15);

  // A wider window widens the groups and their text fields; the buttons and the item count
  // keep to the right edge, Import and Cancel to the bottom.
  resize(units.size(210, 190));
  auto* growth = new WindowGrowth(this);
  for (QWidget* control : std::initializer_list<QWidget*>{
           database, request, counts, dsnBox_, userBox_, passwordBox_, carrierBox_, requestBox_})
    growth->follow(control, kWider);
  for (QWidget* control :
       std::initializer_list<QWidget*>{refresh, fetch, itemLabel, itemBox_, itemSpin})
    growth->follow(control, kWithRight);
  for (QWidget* control : {import, cancel}) growth->follow(control, kWithBottomRight);
  RememberGeometry(this, QStringLiteral("ImportElements"));

  connect(refresh, &QPushButton::clicked, this, &CImportElemDlg::OnRefresh);
  connect(fetch, &QPushButton::clicked, this, &CImportElemDlg::OnFetch);
  connect(import, &QPushButton::clicked, this, &CImportElemDlg::OnImport);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void CImportElemDlg::showFields() {
  dsnBox_->setEditText(dsn_);
  userBox_->setText(userName_);
  passwordBox_->setText(password_);
  carrierBox_->setEditText(carrier_);
  requestBox_->setEditText(requestType_);
  packageBox_->setText(QString::number(packageCount_));
  itemBox_->setText(QString::number(itemCount_));
}

bool CImportElemDlg::readFields() {
  dsn_ = dsnBox_->currentText();
  userName_ = userBox_->text();
  password_ = passwordBox_->text();
  carrier_ = carrierBox_->currentText();
  requestType_ = requestBox_->currentText();
  const auto packages = ReadIntField(prompt_, packageBox_, 0, kMaxCount);
  if (!packages) return false;
  packageCount_ = static_cast<unsigned>(*packages);
  const auto items = ReadIntField(prompt_, itemBox_, 0, kMaxCount);
  if (!items) return false;
  itemCount_ = static_cast<unsigned>(*items);
  return true;
}

void CImportElemDlg::OnRefresh() {
  ClearList(dsnBox_);
  for (const std::string& name : corvane::OdbcDataSourceNames()) {
    AddSorted(dsnBox_, QString::fromStdString(name));
  }
}

void CImportElemDlg::OnFetch() {
  WaitCursor wait;
  ClearList(carrierBox_);
  ClearList(requestBox_);
  // Fetch needs only the connection fields; a count that does not read is reported and left.
  readFields();

  CRSDiMap recordset;
  recordset.setConnection(dsn_, userName_, password_);
  recordset.setFilter(std::nullopt);
  recordset.setSort({QStringLiteral("carrier"), QStringLiteral("request_type")});
  QString error;
  if (recordset.open()) {
    corvane::DistinctNames carriers;
    corvane::DistinctNames requestTypes;
    for (; !recordset.isEOF(); recordset.moveNext()) {
      const corvane::DiMapRow& row = recordset.row();
      if (carriers.add(row.carrier)) {
        AddSorted(carrierBox_, QString::fromStdString(carriers.names().back()));
      }
      if (requestTypes.add(row.request_type)) {
        AddSorted(requestBox_, QString::fromStdString(requestTypes.names().back()));
      }
    }
    recordset.close();
  } else {
    error = recordset.errorText();
  }

  wait.restore();
  if (!error.isEmpty()) prompt_.warning(this, error, kAppTitle);
  if (isVisible()) carrierBox_->showPopup();
}

void CImportElemDlg::OnImport() {
  // A count that is no number in range is refused here and the window stays open, so that an
  // import never runs on a count the user did not give.
  if (!readFields()) return;
  if (carrier_.isEmpty() || requestType_.isEmpty()) {
    prompt_.information(this, QStringLiteral("Please select Carrier and Request"), kAppTitle);
    return;
  }

  WaitCursor wait;
  elementList_.clear();
  const std::string carrier = carrier_.toStdString();

  CRSDiMap recordset;
  recordset.setConnection(dsn_, userName_, password_);
  CRSDiMap::Filter filter{QString::fromStdString(corvane::CarrierPattern(carrier)), requestType_,
                          static_cast<int>(corvane::ElementLevel::Request)};

  QString error;
  auto query = [&](corvane::ElementLevel level) {
    filter.elementTypeFlag = static_cast<int>(level);
    recordset.setFilter(filter);
    if (recordset.open()) return true;
    error = recordset.errorText();
    return false;
  };

  if (query(corvane::ElementLevel::Request)) {
    corvane::AppendCarrierAndService(elementList_, carrier);
    corvane::AppendRequestLevel(elementList_, recordset.rows(), packageCount_, itemCount_);
    recordset.close();
    if (query(corvane::ElementLevel::Package)) {
      corvane::AppendRepeated(elementList_, recordset.rows(), corvane::ElementLevel::Package,
                              packageCount_);
      recordset.close();
      if (query(corvane::ElementLevel::Item)) {
        corvane::AppendRepeated(elementList_, recordset.rows(), corvane::ElementLevel::Item,
                                itemCount_);
        recordset.close();
      }
    }
  }

  wait.restore();
  if (!error.isEmpty()) prompt_.warning(this, error, kAppTitle);
  accept();
}

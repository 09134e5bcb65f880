// The wizard's controls: the base page with the module's identity, login server, relay and
// channel boxes, the channel pages behind it, and the bottom bar.
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "config/config_limits.h"
#include "tunnel/client_mgr.h"
#include "ui/wizard/client_dlg.h"
#include "ui/wizard/page_parts.h"

namespace murvik::ui {

void TClientDlg::BuildBasePage(QWidget* page) {
  auto* layout = new QVBoxLayout(page);
  auto* grid = new QGridLayout;
  int row = 0;

  // A combo item's index is the model id that ModelChange and ShowEdit use, so the order must
  // follow FillModelNames.
  cbModel_ = new QComboBox(page);
  cbModel_->setObjectName("cbModel");
  std::vector<std::string> models;
  TClientMgr::FillModelNames(models);
  for (const auto& m : models) cbModel_->addItem(QString::fromStdString(m));
  AddLabelled(grid, row++, "型号", cbModel_);

  EditIOServerSN_ = new QLineEdit(page);
  EditIOServerSN_->setObjectName("EditIOServerSN");
  // At most 11 digits, to match Validate's exact-length check.
  EditIOServerSN_->setMaxLength(11);
  EditIOServerSN_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), EditIOServerSN_));
  // The filter lets eventFilter see focus leaving this field, which fills in a default name.
  EditIOServerSN_->installEventFilter(this);
  AddLabelled(grid, row++, "序号", EditIOServerSN_);

  EditIOServerPWD_ = new QLineEdit(page);
  EditIOServerPWD_->setObjectName("EditIOServerPWD");
  EditIOServerPWD_->setMaxLength(static_cast<int>(limits::kMaxPasswordLength));
  EditIOServerPWD_->setEchoMode(QLineEdit::Password);
  EditIOServerPWD_->setStyleSheet("lineedit-password-character: 42");  // "*"
  AddLabelled(grid, row++, "登录密码", EditIOServerPWD_);

  EditIOServerName_ = new QLineEdit(page);
  EditIOServerName_->setObjectName("EditIOServerName");
  EditIOServerName_->setMaxLength(static_cast<int>(limits::kMaxNameLength));
  AddLabelled(grid, row++, "名称", EditIOServerName_);

  cbGroupList_ = new QComboBox(page);
  cbGroupList_->setObjectName("cbGroupList");
  AddLabelled(grid, row++, "分组", cbGroupList_);

  cbDefaultServer_ = new QCheckBox("使用系统默认登录服务器", page);
  cbDefaultServer_->setObjectName("cbDefaultServer");
  // The checkbox spans columns 1 and 2 under the labelled fields.
  grid->addWidget(cbDefaultServer_, row++, 1, 1, 2);

  EditLoginServerName_ = new QLineEdit(page);
  EditLoginServerName_->setObjectName("EditLoginServerName");
  EditLoginServerName_->setMaxLength(static_cast<int>(limits::kMaxHostNameLength));
  // The port field and its label are created but hidden, and the row is advanced by hand. The
  // hidden port field still holds the value that OK reads, "0" when the default server is used.
  AddLabelled(grid, row, "服务器", EditLoginServerName_);
  EditLoginServerPort_ = new QLineEdit(page);
  EditLoginServerPort_->setObjectName("EditLoginServerPort");
  EditLoginServerPort_->setMaxLength(5);
  EditLoginServerPort_->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), EditLoginServerPort_));
  EditLoginServerPort_->setAccessibleName("端口");
  EditLoginServerPort_->hide();
  auto* portLabel = new QLabel("端口", page);
  portLabel->setBuddy(EditLoginServerPort_);
  portLabel->hide();
  ++row;

  cbServerList_ = new QComboBox(page);
  cbServerList_->setObjectName("cbServerList");
  AddLabelled(grid, row, "加速服务器", cbServerList_);
  btnRefresh_ = new QPushButton("刷新", page);
  btnRefresh_->setObjectName("btnRefresh");
  btnRefresh_->setAccessibleName("刷新加速服务器");
  btnRefresh_->setAutoDefault(false);
  grid->addWidget(btnRefresh_, row++, 2);
  // Column 1 stretches, so the fields take up the width that the labels and the refresh button
  // leave.
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  auto* boxes = new QGridLayout;
  const char* texts[] = {"启用COM1通道", "启用COM2通道", "启用COM3通道", "启用网口通道"};
  const char* names[] = {"cbUseCom1", "cbUseCom2", "cbUseCom3", "cbUseNet"};
  // Boxes go in a 2×2 grid: 0 at (0,0), 1 at (0,1), 2 at (1,0), and 3 (Ethernet) at (1,1). Index i
  // is the position passed to ChanelBoxClick.
  for (int i = 0; i < 4; ++i) {
    auto* box = new QCheckBox(texts[i], page);
    box->setObjectName(names[i]);
    boxes->addWidget(box, i / 2, i % 2);
    chanelBoxes_[static_cast<std::size_t>(i)] = box;
    // clicked, not toggled, so setChecked in SetChanelBox does not fire this; SetChanelBox calls
    // ChanelBoxClick itself.
    connect(box, &QCheckBox::clicked, this, [this, i] { ChanelBoxClick(i); });
  }
  layout->addLayout(boxes);
  layout->addStretch();

  // Connected after the combo is filled, so the automatic selection of its first item when it is
  // filled does not run ModelChange.
  connect(cbModel_, &QComboBox::currentIndexChanged, this, &TClientDlg::ModelChange);
  connect(cbDefaultServer_, &QCheckBox::clicked, this, &TClientDlg::DefaultServerClick);
  connect(btnRefresh_, &QPushButton::clicked, this, &TClientDlg::RefreshClick);
}

}  // namespace murvik::ui

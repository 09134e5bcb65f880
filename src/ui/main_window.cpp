/*
 * Builds the main window: a left panel with a serial-number search and the module tree, a scroll
 * area holding the module frames, a bottom bar with new and exit buttons, an admin menu, a tree
 * popup and, where the desktop has one, a tray icon. A 200 ms timer calls Timer1Timer. One event
 * filter handles the tree, whose mouse, key and context-menu events set the clicked node and open
 * the popup, and the scroll viewport, whose resize and wheel events lead to LayoutFrames and to
 * fixed line steps. Minimising sends the window to the tray, and the dialogs object is made on
 * first use.
 */
#include "ui/main_window.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "app/client_config_file.h"
#include "app/core.h"
#include "platform/message_box.h"
#include "platform/run_lock.h"
#include "ui/dialogs_set.h"
#include "ui/tree_nodes.h"
#include "widgets/ui_font.h"

namespace murvik::ui {

namespace {
constexpr int kMinWidth = 1125, kMinHeight = 625;
// The size the area below the menu bar gets at start-up; the left panel's width is taken from it.
constexpr int kClientWidth = 1339, kClientHeight = 690;
constexpr int kBottomBarHeight = 66;
constexpr int kLeftPanelWidth = 257;
// Pixels per scroll-bar line, and per wheel event in eventFilter.
constexpr int kScrollLine = 60;
const QColor kSkyBlue(0xd6, 0xeb, 0xf8);

// A panel's background through its palette: a style sheet on the window would put every frame's
// widgets through the style sheet engine, which makes them slow to build and to paint.
void SkyBlue(QWidget* panel) {
  QPalette pal = panel->palette();
  pal.setColor(QPalette::Window, kSkyBlue);
  panel->setPalette(pal);
  panel->setAutoFillBackground(true);
}

QPushButton* Button(const QString& text, const char* name, QWidget* parent) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}
}  // namespace

// BuildWindow runs before BuildMenus and BuildTray, but eventFilter uses the popup and its actions
// only once events arrive, after the constructor has finished.
TfrmMain::TfrmMain(TCore& core, QWidget* parent) : QMainWindow(parent), core_(core) {
  setObjectName("TfrmMain");
  configPath_ = ConfigFilePath();
  setWindowTitle(kCaption);
  setWindowIcon(QIcon(":/APP_ICON"));
  setFont(UiFont());
  BuildWindow();
  BuildMenus();
  BuildTray();
  // The client area below the menu bar gets the size it is laid out for.
  resize(kClientWidth, kClientHeight + menuBar()->sizeHint().height());
}

TDialogs& TfrmMain::Dialogs() {
  // Made on first use and owned by the window through the unique_ptr.
  if (!dialogs_) dialogs_ = std::make_unique<TDialogs>(core_, this);
  return *dialogs_;
}

TfrmMain::~TfrmMain() {
  // The cloud worker, if one was started, is stopped before the window's members are destroyed.
  if (cloudWorker_) cloudWorker_->Stop();
}

void TfrmMain::BuildWindow() {
  setMinimumSize(kMinWidth, kMinHeight);
  auto* central = new QWidget(this);
  central->setObjectName("Panel1");
  SkyBlue(central);
  auto* outer = new QVBoxLayout(central);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);

  auto* splitter = new QSplitter(Qt::Horizontal, central);
  splitter->setObjectName("Splitter1");
  auto* left = new QWidget(splitter);
  left->setObjectName("PanelLeft");
  SkyBlue(left);
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(4, 4, 4, 4);
  auto* search = new QWidget(left);
  search->setObjectName("PanelSearch");
  auto* searchRow = new QHBoxLayout(search);
  searchRow->setContentsMargins(0, 0, 0, 0);
  editSN_ = new QLineEdit(search);
  editSN_->setObjectName("EditSN");
  editSN_->setMaxLength(11);
  // The field takes up to 11 digits and nothing else; an empty field is also accepted.
  editSN_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), editSN_));
  editSN_->setAccessibleName("模块序号");
  editSN_->setPlaceholderText("模块序号");
  auto* btnSearch = Button("搜索序号", "btnSearch", search);
  searchRow->addWidget(editSN_, 1);
  searchRow->addWidget(btnSearch);
  leftLayout->addWidget(search);
  tree_ = new QTreeWidget(left);
  tree_->setObjectName("tvIOServer");
  tree_->setHeaderHidden(true);
  tree_->setHeaderLabel("模块列表");  // hidden, but a screen reader still reads it
  tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tree_->setAccessibleName("模块列表");
  // The viewport is filtered for mouse releases on items, and the tree itself for keys and
  // context-menu events.
  tree_->viewport()->installEventFilter(this);
  tree_->installEventFilter(this);
  leftLayout->addWidget(tree_, 1);
  left->setMinimumWidth(120);

  scrollBox_ = new QScrollArea(splitter);
  scrollBox_->setObjectName("ScrollBox1");
  // The holder keeps the size it is given instead of following the viewport, and the hidden
  // horizontal bar leaves only vertical scrolling.
  scrollBox_->setWidgetResizable(false);
  scrollBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scrollBox_->verticalScrollBar()->setSingleStep(kScrollLine);
  scrollBox_->verticalScrollBar()->setTracking(true);
  scrollBox_->setAccessibleName("模块");
  frameHolder_ = new QWidget;
  frameHolder_->setObjectName("FrameHolder");
  scrollBox_->setWidget(frameHolder_);
  // The viewport is filtered for resizes, which lay the frames out again, and for wheel events,
  // which scroll by fixed lines.
  scrollBox_->viewport()->installEventFilter(this);
  splitter->addWidget(left);
  splitter->addWidget(scrollBox_);
  splitter->setStretchFactor(0, 0);
  splitter->setStretchFactor(1, 1);
  // The left panel starts 257 pixels wide and the scroll area gets the other 1082; on a resize
  // only the scroll area stretches.
  splitter->setSizes({kLeftPanelWidth, kClientWidth - kLeftPanelWidth});
  outer->addWidget(splitter, 1);

  auto* bottom = new QWidget(central);
  bottom->setObjectName("PanelBottom");
  SkyBlue(bottom);
  bottom->setFixedHeight(kBottomBarHeight);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->addStretch();
  auto* btnNew = Button("新建模块  ", "BtnNew", bottom);
  auto* btnExit = Button("退出系统  ", "BtnExit", bottom);
  btnNew->setIcon(QIcon(":/TREE_MODULE"));
  btnExit->setIcon(QIcon(":/ICON_CANCEL"));
  bottomRow->addWidget(btnNew);
  bottomRow->addWidget(btnExit);
  outer->addWidget(bottom);
  setCentralWidget(central);

  connect(btnSearch, &QPushButton::clicked, this, &TfrmMain::Search);
  connect(editSN_, &QLineEdit::returnPressed, this, &TfrmMain::Search);
  connect(btnNew, &QPushButton::clicked, this, &TfrmMain::BtnNewClick);
  connect(btnExit, &QPushButton::clicked, this, &QWidget::close);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { TreeDoubleClick(); });
  // Every change of the scroll position lays the frames out again.
  connect(scrollBox_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { LayoutFrames(); });

  timer1_ = new QTimer(this);
  timer1_->setObjectName("Timer1");
  // At 200 ms the timer ticks five times a second.
  timer1_->setInterval(200);
  connect(timer1_, &QTimer::timeout, this, &TfrmMain::Timer1Timer);
  timer1_->start();
}

void TfrmMain::BuildMenus() {
  QMenu* admin = menuBar()->addMenu("管理模式");
  admin->setObjectName("MenuAdmin");
  QAction* login = admin->addAction("用户登录", this, &TfrmMain::btnLoginClick);
  login->setObjectName("btnLogin");
  QAction* up = admin->addAction("保存配置到服务器", this, &TfrmMain::btnUpConfClick);
  up->setObjectName("btnUpConf");
  QAction* down = admin->addAction("从服务器下载配置", this, &TfrmMain::btnDnConfClick);
  down->setObjectName("btnDnConf");

  popup_ = new QMenu(this);
  popup_->setObjectName("PopupMenu1");
  // "New group" and "new module" are never hidden; the other items are shown or hidden for the
  // clicked node by UpdatePopupFor.
  popup_->addAction("新建分组", this, &TfrmMain::NewGroup)->setObjectName("N_NewGroup");
  actDeleteGroup_ = popup_->addAction("删除分组", this, &TfrmMain::DeleteGroup);
  actDeleteGroup_->setObjectName("N_DeleteGroup");
  actRenameGroup_ = popup_->addAction("分组重名", this, &TfrmMain::RenameGroup);
  actRenameGroup_->setObjectName("N_RenameGroup");
  popup_->addSeparator();
  popup_->addAction("新建模块", this, &TfrmMain::BtnNewClick)->setObjectName("N_NewModule");
  actDeleteModule_ = popup_->addAction("删除模块", this, &TfrmMain::DeleteModule);
  actDeleteModule_->setObjectName("N_DeleteModule");
  popup_->addSeparator()->setVisible(false);
  actNewDevice_ = popup_->addAction("新建网口连接设备", this, &TfrmMain::NewNetDevice);
  actNewDevice_->setObjectName("N_NewNetDevice");
  actDeleteDevice_ = popup_->addAction("删除网口连接设备", this, &TfrmMain::DeleteNetDevice);
  actDeleteDevice_->setObjectName("N_DeleteNetDevice");
  actEditDevice_ = popup_->addAction("编辑网口连接设备", this, &TfrmMain::EditNetDevice);
  actEditDevice_->setObjectName("N_EditNetDevice");
}

void TfrmMain::BuildTray() {
  // Only where the desktop has a tray: elsewhere a hidden window could never be brought back.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return;
  // The icon is created hidden; changeEvent shows it when the window is minimised.
  tray_ = new QSystemTrayIcon(QIcon(":/TRAY"), this);
  tray_->setObjectName("TrayIcon1");
  tray_->setToolTip("MURVIK");
  connect(tray_, &QSystemTrayIcon::activated, this, [this] { ShowMainForm(); });
}

void TfrmMain::ShowMainForm() {
  // The tray icon and the window are never shown together.
  if (tray_) tray_->hide();
  showNormal();
  raise();
  activateWindow();
}

void TfrmMain::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ &&
      QSystemTrayIcon::isSystemTrayAvailable()) {
    // Into the tray; without one the window stays minimised on the task bar.
    QTimer::singleShot(0, this, [this] {
      hide();
      tray_->show();
    });
  }
}

void TfrmMain::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  LayoutFrames();
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
  if (watched == tree_->viewport() && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // A release on an item selects it and makes it the clicked node; a release on empty space
    // resets the popup but leaves clicked_ as it was.
    if (QTreeWidgetItem* node = tree_->itemAt(mouse->position().toPoint())) {
      tree_->setCurrentItem(node);
      SetClickedNode(node);
    } else {
      UpdatePopupFor(nullptr);
    }
    // A right click opens the popup at the pointer, after the node and the popup's items have been
    // updated.
    if (mouse->button() == Qt::RightButton) ShowPopupAt(mouse->globalPosition().toPoint());
  } else if (watched == tree_ && event->type() == QEvent::KeyPress) {
    // The keyboard's way to what the mouse does on a node.
    auto* key = static_cast<QKeyEvent*>(event);
    QTreeWidgetItem* current = tree_->currentItem();
    // Enter on the current node does what a double click does.
    if (current && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
      SetClickedNode(current);
      TreeDoubleClick();
      return true;
    }
    if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
      // The menu key of keyboards without a Menu key.
      QContextMenuEvent menu(QContextMenuEvent::Keyboard, QPoint(), QCursor::pos());
      // The synthetic event comes back through this filter as a keyboard context menu and is
      // handled by the next branch.
      QCoreApplication::sendEvent(tree_, &menu);
      return true;
    }
  } else if (watched == tree_ && event->type() == QEvent::ContextMenu) {
    auto* menu = static_cast<QContextMenuEvent*>(event);
    // Mouse context-menu events pass on to the tree; keyboard ones open the popup at the current
    // item's bottom-left corner, or at the viewport's top-left when there is no current item.
    if (menu->reason() == QContextMenuEvent::Keyboard) {
      QTreeWidgetItem* current = tree_->currentItem();
      if (current)
        SetClickedNode(current);
      else
        UpdatePopupFor(nullptr);
      const QRect r = current ? tree_->visualItemRect(current) : QRect();
      ShowPopupAt(tree_->viewport()->mapToGlobal(current ? r.bottomLeft() : QPoint(0, 0)));
      return true;
    }
  } else if (event->type() == QEvent::Resize && watched == scrollBox_->viewport()) {
    LayoutFrames();
  } else if (event->type() == QEvent::Wheel && watched == scrollBox_->viewport()) {
    // One line per notch, up or down.
    auto* wheel = static_cast<QWheelEvent*>(event);
    QScrollBar* bar = scrollBox_->verticalScrollBar();
    // Only the sign of the wheel delta counts: a negative y scrolls down one 60-pixel line and a
    // positive one scrolls up, whatever the size of the delta.
    bar->setValue(bar->value() + (wheel->angleDelta().y() < 0 ? kScrollLine : -kScrollLine));
    return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void TfrmMain::ShowPopupAt(const QPoint& globalPos) { popup_->popup(globalPos); }

void TfrmMain::SetClickedNode(QTreeWidgetItem* node) {
  clicked_ = node;
  UpdatePopupFor(node);
}

void TfrmMain::UpdatePopupFor(QTreeWidgetItem* node) {
  // Only the group, module and device actions follow the node's kind; the other items keep the
  // visibility they were given.
  const int kind = KindOf(node);
  actDeleteGroup_->setVisible(kind == kGroupNode);
  actRenameGroup_->setVisible(kind == kGroupNode);
  actDeleteModule_->setVisible(kind == kModuleNode);
  actNewDevice_->setVisible(kind == kModuleNode);
  actDeleteDevice_->setVisible(kind == kDeviceNode);
  actEditDevice_->setVisible(kind == kDeviceNode);
}

}  // namespace murvik::ui

// Every text of every window renders in the font the widget uses, per-character fallback
// included: no character may come out as the font's missing glyph. Also every non-ASCII string
// literal of the sources (the message box texts among them) in the program's font.
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGlyphRun>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRawFont>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <QToolTip>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <algorithm>

#include "gui/main_window_fixture.h"
#include "ui/dialogs_set.h"
#include "widgets/ui_font.h"

using namespace murvik;
using namespace murvik::ui;

namespace {

constexpr const char* kCjkPackage = "fonts-arphic-uming";
constexpr const char* kMissingGlyphs =
    "characters drawn as the missing glyph, listed above (is the Debian package fonts-arphic-uming installed?)";

struct Text {
  QString where;
  QString text;
  QFont font;
};

QString Where(const QObject* o) {
  QString name = o->objectName().isEmpty() ? QString(o->metaObject()->className()) : o->objectName();
  for (const QObject* p = o->parent(); p; p = p->parent())
    if (p->isWidgetType() && static_cast<const QWidget*>(p)->isWindow()) return p->objectName() + "/" + name;
  return name;
}

void AddActions(const QWidget* owner, const QFont& font, std::vector<Text>& out) {
  for (const QAction* a : owner->actions()) {
    if (a->isSeparator()) continue;
    out.push_back({Where(owner) + "/" + a->objectName(), a->text(), font});
    if (a->toolTip() != a->text().remove('&')) out.push_back({Where(a), a->toolTip(), QToolTip::font()});
  }
}

// What a user can read on the widget, each with the font it is drawn in.
void CollectOne(QWidget* w, std::vector<Text>& out) {
  const QFont f = w->font();
  auto add = [&](const QString& text, const QFont& font = QFont()) {
    if (!text.trimmed().isEmpty()) out.push_back({Where(w), text, font == QFont() ? f : font});
  };
  if (w->isWindow()) add(w->windowTitle());
  add(w->toolTip(), QToolTip::font());
  if (auto* l = qobject_cast<QLabel*>(w)) {
    QTextDocument doc;
    doc.setHtml(l->text());
    add(l->textFormat() == Qt::PlainText || !Qt::mightBeRichText(l->text()) ? l->text() : doc.toPlainText());
  }
  if (auto* b = qobject_cast<QAbstractButton*>(w)) add(QString(b->text()).remove('&'));
  if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
  if (auto* c = qobject_cast<QComboBox*>(w))
    for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
  if (auto* e = qobject_cast<QLineEdit*>(w)) {
    add(e->placeholderText());
    if (e->echoMode() == QLineEdit::Normal) add(e->text());
  }
  if (auto* e = qobject_cast<QTextEdit*>(w)) add(e->toPlainText());
  if (auto* t = qobject_cast<QTreeWidget*>(w)) {
    for (QTreeWidgetItemIterator it(t); *it; ++it) {
      add((*it)->text(0));
      add((*it)->toolTip(0), QToolTip::font());
    }
  }
  if (auto* m = qobject_cast<QMenu*>(w)) add(m->title());
  if (qobject_cast<QMenu*>(w) || qobject_cast<QMenuBar*>(w)) AddActions(w, f, out);
}

std::vector<Text> Collect(QWidget* root) {
  std::vector<Text> out;
  CollectOne(root, out);
  for (QWidget* w : root->findChildren<QWidget*>()) CollectOne(w, out);
  return out;
}

// The characters of text that font (with Qt's fallback fonts) draws as the missing glyph.
QStringList Missing(const QString& text, const QFont& font) {
  QString shown = text;
  shown.replace('\n', QChar::LineSeparator);
  QTextLayout layout(shown, font);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) line.setLineWidth(100000);
  layout.endLayout();
  QStringList missing;
  for (int i = 0; i < shown.size();) {
    const char32_t c = shown.at(i).isHighSurrogate() && i + 1 < shown.size()
                           ? QChar::surrogateToUcs4(shown.at(i), shown.at(i + 1))
                           : shown.at(i).unicode();
    const int len = c > 0xFFFF ? 2 : 1;
    if (c != QChar::LineSeparator) {
      const QList<QGlyphRun> runs = layout.glyphRuns(i, len);
      bool ok = !runs.isEmpty();
      QString family;
      for (const QGlyphRun& run : runs) {
        family = run.rawFont().familyName();
        ok = ok && !run.glyphIndexes().contains(0) && run.rawFont().supportsCharacter(static_cast<uint>(c));
      }
      if (!ok) missing << QString("U+%1 '%2' (%3)").arg(uint(c), 4, 16, QChar('0')).arg(shown.mid(i, len), family);
    }
    i += len;
  }
  return missing;
}

// Lists each text with missing glyphs; false when there is one.
bool AllRender(const std::vector<Text>& texts) {
  bool all = true;
  for (const Text& t : texts) {
    const QStringList missing = Missing(t.text, t.font);
    if (missing.isEmpty()) continue;
    qWarning("%s \"%s\": %s", qPrintable(t.where), qPrintable(QString(t.text).replace('\n', "\\n")),
             qPrintable(missing.join(", ")));
    all = false;
  }
  return all;
}

// The families Qt draws a text in.
QStringList FamiliesOf(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) families << run.rawFont().familyName();
  families.removeDuplicates();
  return families;
}

}  // namespace

class FontCoverageTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { QApplication::setFont(UiFont()); }  // as the program does

  // Without SimSun the texts must land on an installed CJK font, not on a Latin font whose
  // missing glyphs show as boxes.
  void ChineseTextsUseACjkFont() {
    bool installed = false;
    for (const QString& family : QFontDatabase::families()) installed |= family.startsWith("AR PL UMing");
    if (!installed)
      QFAIL(qPrintable(
          QString("no AR PL UMing font: install the Debian package %1 (scripts/bootstrap.sh)").arg(kCjkPackage)));
    const QStringList families = FamiliesOf("新建模块确认取消", UiFont());
    QCOMPARE(families.size(), 1);
    QVERIFY2(QFontDatabase::writingSystems(families[0]).contains(QFontDatabase::SimplifiedChinese),
             qPrintable(families[0]));
    // Latin and digits mixed in (port names, addresses, the caption) stay drawable as well.
    QVERIFY(Missing("MURVIK  V3.9 COM5 192.168.1.2 R:2.00KB/T:0.50KB", UiFont()).isEmpty());
  }

  void EveryWindowTextRenders() {
    test::MainWindowFixture fx({"一号车间"}, {{"泵站一", "12345678901", "一号车间"}, {"泵站二", "12345678902", ""}});
    TfrmMain& window = fx.Window();
    std::vector<Text> texts = Collect(&window);
    // The wizard fills its lists when it shows: collect it shown in both modes.
    fx.handlers_["TClientDlg"] = [&](QDialog& d) {
      const std::vector<Text> more = Collect(&d);
      texts.insert(texts.end(), more.begin(), more.end());
    };
    QVERIFY(window.Dialogs().RunWizardNew({"一号车间"}) == nullptr);
    window.Dialogs().RunWizardEdit(fx.Core().Sessions().At(0), {"一号车间"});
    fx.handlers_.erase("TClientDlg");
    // Guard against collecting nothing: texts of each kind of window are among them.
    QStringList all;
    for (const Text& t : texts) all << t.text;
    for (const char* expected :
         {"MURVIK  V3.9", "新建模块", "设置模块", "新建分组", "编辑网口连接设备", "组登录", "修改组密码", "询问",
          "S7200系列PLC配置", "提示", "自动新建", "删除网口连接设备", "清除显示"})
      QVERIFY2(all.contains(QString::fromUtf8(expected)), expected);
    QVERIFY2(AllRender(texts), kMissingGlyphs);
  }

  // The texts the core and the windows put into boxes and labels at run time.
  void EveryTextInTheSourcesRenders() {
    // A double-quoted literal, escapes included.
    const QRegularExpression literal("\"((?:[^\"\\\\\\n]|\\\\.)*)\"");
    std::vector<Text> texts;
    QDirIterator it(MURVIK_SOURCE_DIR "/src", {"*.cpp", "*.h"}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      QFile file(it.next());
      QVERIFY(file.open(QIODevice::ReadOnly));
      const QString source = QString::fromUtf8(file.readAll());
      for (auto m = literal.globalMatch(source); m.hasNext();) {
        const QString text = m.next().captured(1);
        const bool nonAscii = std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() > 0x7F; });
        if (nonAscii) texts.push_back({QFileInfo(file).fileName(), text, UiFont()});
      }
    }
    const auto exitQuestion =
        std::find_if(texts.begin(), texts.end(), [](const Text& t) { return t.text == "模块连接中，是否退出？"; });
    QVERIFY(exitQuestion != texts.end());
    QVERIFY2(AllRender(texts), kMissingGlyphs);
  }
};

QTEST_MAIN(FontCoverageTest)
#include "font_coverage_test.moc"

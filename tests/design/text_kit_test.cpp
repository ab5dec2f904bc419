/*
 * Tests the text and dialog pieces from plain C++ classes up to QML components in a window. The
 * first part calls the line model, the QR encoder and the form rules directly and compares their
 * results with worked-out values or with a second way of reaching the same state. The rest runs on
 * a fixture whose QML root keeps the open dialog and its outcome: a test opens a dialog from a QML
 * expression, drives it with keys or taps, and spins the event loop until the outcome changes. The
 * clipboard is shared by the whole process, so tests copy just before they read it.
 */
#include <gtest/gtest.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "design/dialog_rules.h"
#include "design/qr_code.h"
#include "design/text_lines.h"
#include "support/qml_probe.h"
#include "support/test_support.h"

namespace pavlune {
namespace {

using test::spinUntil;

// --- lines ---

struct SplitCase {
    QString text;
    QStringList lines;
};

class SplitLinesTest : public ::testing::TestWithParam<SplitCase> {};

// A line end closes a line and does not start another: "a\n" is one line, and "\n\n" is two empty
// ones. Empty lines in the middle are kept, so "a\n\nb\n" gives three.
TEST_P(SplitLinesTest, SplitsAtLineEndsWithoutAnEmptyLastLine) {
    EXPECT_EQ(TextLines::splitLines(GetParam().text), GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Texts, SplitLinesTest,
                         ::testing::Values(SplitCase{"", {}}, SplitCase{"a", {"a"}}, SplitCase{"a\n", {"a"}},
                                           SplitCase{"a\r\nb", {"a", "b"}}, SplitCase{"\n\n", {"", ""}},
                                           SplitCase{"a\n\nb\n", {"a", "", "b"}},
                                           // a lone carriage return is no line end
                                           SplitCase{"a\rb", {"a\rb"}}));

// Reads the model as a view would see it, so the note about dropped lines shows up as row 0 when
// there is one.
QStringList rows(const TextLines& lines) {
    QStringList all;
    for (int i = 0; i < lines.count(); ++i)
        all << lines.lineAt(i);
    return all;
}

TEST(TextLinesTest, KeepsTheNewestLinesWithANoteOnTopOnceOlderOnesGo) {
    TextLines lines;
    lines.setMaxLines(4);
    // The second argument is the kind, which is stored with each line of the appended text and
    // read back below with kindAt().
    lines.append("1\n2\n3", 1);
    EXPECT_FALSE(lines.dropped());
    lines.append("4\n5", 2);
    // The note takes a row of the bound too.
    EXPECT_EQ(rows(lines), (QStringList{TextLines::kDroppedText, "3", "4", "5"}));
    EXPECT_EQ(lines.kindAt(0), TextLines::kDroppedKind);
    EXPECT_EQ(lines.kindAt(1), 1);
    EXPECT_EQ(lines.kindAt(3), 2);
    // The note is already there, so one new line pushes out just one old line, and no second note
    // appears.
    lines.append("6");
    EXPECT_EQ(rows(lines), (QStringList{TextLines::kDroppedText, "4", "5", "6"}));
    // Clearing also forgets that lines were dropped, so the note does not come back with the next
    // text.
    lines.clear();
    EXPECT_EQ(lines.count(), 0);
    EXPECT_FALSE(lines.dropped());
}

TEST(TextLinesTest, ByteBoundDropsOldLinesButKeepsTheNewestEvenAlone) {
    TextLines lines;
    // Room for the note and four characters.
    lines.setMaxBytes(2 * (TextLines::kDroppedText.size() + 4));
    // Sizes are counted at two bytes per character. The 20 letters do not fit in the room for
    // four, while bbbb fills it exactly.
    lines.append(QString(20, u'a') + "\nbbbb");
    EXPECT_EQ(rows(lines), (QStringList{TextLines::kDroppedText, "bbbb"}));
    EXPECT_LE(lines.bytes(), lines.maxBytes());
    // A single line beyond the bound stays because it is the newest. The size check is not
    // repeated here, since bytes() may now exceed maxBytes().
    const QString huge(100, u'x');
    lines.append(huge);
    EXPECT_EQ(rows(lines), (QStringList{TextLines::kDroppedText, huge}));
}

struct BoundCase {
    // Becomes part of the test's name, so it must be unique in the list and hold only letters,
    // digits and underscores.
    const char* name;
    int maxLines;
    qint64 maxChars;  // of the bound beyond the note's own
    QString before;
    QString text;
};

class BoundedAppend : public ::testing::TestWithParam<BoundCase> {};

// However large one appended text is, the view ends as if its lines had come one at a time.
TEST_P(BoundedAppend, KeepsWhatAppendingLineByLineKeeps) {
    const BoundCase& c = GetParam();
    // Builds a fresh model with the same bounds and the same earlier text for both ways of
    // appending. It is handed over by pointer because a QObject cannot be copied or moved.
    const auto bounded = [&c] {
        auto lines = std::make_unique<TextLines>();
        lines->setMaxLines(c.maxLines);
        // Zero leaves the default byte bound in place, whereas maxLines is passed on even when it
        // is zero.
        if (c.maxChars > 0)
            lines->setMaxBytes(2 * (TextLines::kDroppedText.size() + c.maxChars));
        lines->append(c.before);
        return lines;
    };
    const auto whole = bounded();
    whole->append(c.text);
    const auto oneByOne = bounded();
    // splitLines() takes the line ends off, so one is put back. Without it an empty line would be
    // appended as "", which holds no line at all, and the two models would differ.
    for (const QString& line : TextLines::splitLines(c.text))
        oneByOne->append(line + "\n");
    // The expected state comes from the other model, not from a fixed list. For manyLines with a
    // bound of 3, both should hold the note, 7 and 8.
    EXPECT_EQ(rows(*whole), rows(*oneByOne));
    EXPECT_EQ(whole->dropped(), oneByOne->dropped());
    EXPECT_EQ(whole->bytes(), oneByOne->bytes());
}

// The cases sit on the edges where a shortcut for large texts could go wrong: exactly at the
// bound, one over it, older lines already present, empty lines, and a byte bound crossed in the
// middle of the text.
INSTANTIATE_TEST_SUITE_P(
    Texts, BoundedAppend,
    ::testing::Values(BoundCase{"manyLines", 3, 0, "", "1\n2\n3\n4\n5\n6\n7\n8"},
                      BoundCase{"exactlyTheBound", 3, 0, "", "1\n2\n3"},
                      BoundCase{"oneOverTheBound", 3, 0, "", "1\n2\n3\n4"},
                      BoundCase{"olderLinesGoFirst", 4, 0, "old\nolder", "1\n2\n3\n4\n5"},
                      BoundCase{"emptyLinesAndLineEnds", 3, 0, "", "\n\na\r\n\r\nb\n\n"},
                      BoundCase{"leadingEmptyLine", 5, 0, "x", "\na\nb"},
                      BoundCase{"bytesCrossedMidText", 0, 6, "", "aaaa\nbb\ncc\ndd\r\ne"},
                      BoundCase{"newestAloneOverTheBytes", 0, 2, "", "a\nbbbbbbbb"},
                      BoundCase{"bothBounds", 3, 5, "zz", "a\nbb\nc\nd\ne\nff"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TextLinesTest, CopyGivesEveryKeptLineAndTheViewHearsEachChange) {
    TextLines lines;
    QSignalSpy inserted(&lines, &QAbstractItemModel::rowsInserted);
    lines.setText("一\n二\r\n");
    // The text before ended in a line end, so this starts a row of its own instead of continuing
    // the second one. That line end was "\r\n", yet joined() puts a plain "\n" between rows.
    lines.append("三");
    EXPECT_EQ(inserted.count(), 1);  // the text was a reset, the append one insertion
    EXPECT_EQ(lines.joined(), "一\n二\n三");
    lines.copyAll();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "一\n二\n三");
    EXPECT_EQ(lines.data(lines.index(2), TextLines::TextRole).toString(), "三");
}

TEST(TextLinesTest, ASelectionSpansLinesInEitherOrderAndGoesWhenRowsMove) {
    TextLines lines;
    lines.setMaxLines(5);
    lines.append("a\nb\nc\nd");
    // The spy starts before the first selection, so the count of 2 further down covers the two
    // selectRows() calls and shows that copying signals nothing.
    QSignalSpy changed(&lines, &TextLines::selectionChanged);
    EXPECT_FALSE(lines.copySelection());
    // The rows come in backwards, as from an upward drag, and are stored in ascending order: 1 to
    // 2.
    lines.selectRows(2, 1);
    EXPECT_EQ(lines.selectionFirst(), 1);
    EXPECT_EQ(lines.selectionLast(), 2);
    EXPECT_EQ(lines.selectedText(), "b\nc");
    // Both ends are clamped to the existing rows, here 0 to 3.
    lines.selectRows(-3, 99);  // a drag beyond either end
    EXPECT_EQ(lines.selectedText(), "a\nb\nc\nd");
    ASSERT_TRUE(lines.copySelection());
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "a\nb\nc\nd");
    EXPECT_EQ(changed.count(), 2);

    lines.append("e");  // fits: the rows stay where they were
    EXPECT_EQ(lines.selectedText(), "a\nb\nc\nd");
    // A sixth line against a bound of five: a and b make way for the note, and c moves from row 2
    // to row 1. The stored row numbers would now name other text, so the selection is dropped
    // rather than kept.
    lines.append("f");  // older rows go and the rest move up
    EXPECT_EQ(lines.selectionFirst(), -1);
    EXPECT_EQ(lines.selectedText(), "");
    lines.selectRows(0, 0);
    // Clearing has to drop the selection as well, or it would point at a row that no longer
    // exists.
    lines.clear();
    EXPECT_EQ(lines.selectionLast(), -1);
}

// --- QR codes ---

TEST(QrMatrixTest, EncodesWithFinderPatternsAndRendersTheSameMatrixAsPng) {
    const auto matrix = QrMatrix::encode("wxp://f2f0example-payment-link");
    ASSERT_TRUE(matrix);
    EXPECT_EQ((matrix->size - 17) % 4, 0);  // a real version's side: 21, 25, 29, ...
    // The three finder patterns: a dark ring of 7, a light ring of 5 and a dark 3x3 core.
    for (auto [ox, oy] : {std::pair{0, 0}, std::pair{matrix->size - 7, 0}, std::pair{0, matrix->size - 7}}) {
        // Walks the top and bottom edges of the ring. The two checks after the loop take one
        // module of the light ring, at (1, 1), and the centre of the core, at (3, 3).
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(matrix->at(ox + i, oy));
            EXPECT_TRUE(matrix->at(ox + i, oy + 6));
        }
        EXPECT_FALSE(matrix->at(ox + 1, oy + 1));
        EXPECT_TRUE(matrix->at(ox + 3, oy + 3));
    }

    PvaQrCode item;
    item.setText("wxp://f2f0example-payment-link");
    EXPECT_EQ(item.modules(), matrix->size);
    QTemporaryDir dir;
    const QString png = dir.filePath("code.png");
    // The second argument is the number of pixels per module.
    ASSERT_TRUE(item.savePng(png, 3));
    const QImage read(png);
    ASSERT_FALSE(read.isNull());
    // Four light modules surround the code on each side, hence the 8. A matrix of 25 would give
    // (25 + 8) * 3 = 99 pixels.
    EXPECT_EQ(read.width(), (matrix->size + 8) * 3);
    // Samples the middle pixel of each 3x3 module, past the margin of four: module (0, 0) is read
    // at pixel 4 * 3 + 1 = 13. The middle keeps the check away from module edges.
    for (int y = 0; y < matrix->size; ++y)
        for (int x = 0; x < matrix->size; ++x)
            ASSERT_EQ(qGray(read.pixel((x + 4) * 3 + 1, (y + 4) * 3 + 1)) < 128, matrix->at(x, y)) << x << "," << y;
    EXPECT_EQ(qGray(read.pixel(0, 0)), 255);  // the quiet zone is white
}

TEST(QrMatrixTest, NothingForEmptyOrOversizedText) {
    EXPECT_FALSE(QrMatrix::encode(""));
    // Lowercase letters need QR's byte mode, whose largest symbol holds 2953 bytes, so 8000 cannot
    // fit.
    EXPECT_FALSE(QrMatrix::encode(QString(8000, u'a')));
    PvaQrCode item;
    item.setText(QString(8000, u'a'));
    EXPECT_FALSE(item.valid());
    QTemporaryDir dir;
    // Saving reports failure when the item has no valid code.
    EXPECT_FALSE(item.savePng(dir.filePath("none.png")));
}

// --- form fields ---

TEST(FormFieldsTest, NormalisesKindsValuesAndKeys) {
    // Each entry leaves out or misstates something: a missing kind, a value outside the options, a
    // missing key, a number for a switch, and an unknown kind with a number as its value.
    const QVariantList fields = DialogRules::formFields({
        QVariantMap{{"key", "host"}, {"label", "主机"}, {"value", "example.org"}},
        QVariantMap{{"key", "auth"}, {"kind", "choice"}, {"options", QStringList{"密码", "私钥"}}, {"value", "x"}},
        QVariantMap{{"kind", "switch"}, {"value", 1}},
        QVariantMap{{"kind", "note"}, {"label", "说明"}},
        QVariantMap{{"key", "port"}, {"kind", "slider"}, {"value", 22}},
    });
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[0].toMap()["kind"], "line");
    EXPECT_EQ(fields[1].toMap()["value"], "密码");  // not among the options: the first
    // A missing key is made from the position in the list, counted from 0, so the third entry
    // becomes field2.
    EXPECT_EQ(fields[2].toMap()["key"], "field2");
    EXPECT_EQ(fields[2].toMap()["value"], QVariant(true));
    EXPECT_EQ(fields[4].toMap()["kind"], "line");  // unknown kind
    EXPECT_EQ(fields[4].toMap()["value"], "22");
    // The note takes part in the list but has no value, so five fields give four entries.
    EXPECT_EQ(DialogRules::formValues(fields),
              (QVariantMap{{"host", "example.org"}, {"auth", "密码"}, {"field2", true}, {"port", "22"}}));
}

TEST(FormFieldsTest, HoldsAtMostFiveInputsAndNotesBeside) {
    QVariantList given;
    for (int i = 0; i < 7; ++i)
        given << QVariantMap{{"key", QString::number(i)}};
    given << QVariantMap{{"kind", "note"}, {"label", "末尾说明"}};
    const QVariantList fields = DialogRules::formFields(given);
    // Of the seven inputs the first five stay, keys 0 to 4. The note does not count towards the
    // limit and survives though it comes after the inputs that were cut, which makes six.
    ASSERT_EQ(fields.size(), 6);
    EXPECT_EQ(fields[4].toMap()["key"], "4");
    EXPECT_EQ(fields[5].toMap()["kind"], "note");
}

// --- the components, in a window ---

class TextKitQml : public ::testing::Test {
protected:
    // The body lands inside the root Item, so it can add properties, functions and children to the
    // root and refer to it by its id.
    bool load(const QByteArray& body) {
        return probe.load(R"qml(
import QtQuick
import Pavlune.Design

Item {
    id: root
    width: 480
    height: 640
    property var dialog: null
    property var outcome: "pending"
    )qml" + body + "\n}\n");
    }
    // Opens `opener` once the root stands in the window; its outcome lands in `outcome`.
    bool open(const QByteArray& opener, const QByteArray& extra = {}) {
        // The handler copies the dialog's values to the root at the moment it finishes, because
        // the dialog itself is destroyed afterwards and could no longer be asked.
        if (!load(extra + R"qml(
    Component.onCompleted: Qt.callLater(() => {
        dialog = )qml" + opener + R"qml(
        dialog.finished.connect(value => { root.outcome = value; root.values = dialog.values })
    })
    property var values: null)qml"))
            return false;
        // The dialog property stays null until the deferred call has run, so it is tested before
        // its opened state is read.
        return spinUntil([&] { return dialog() && dialog()->property("opened").toBool(); });
    }
    QObject* dialog() const { return probe.root()->property("dialog").value<QObject*>(); }
    QVariant outcome() const { return probe.root()->property("outcome"); }
    // True, false and undefined are all real outcomes, so a string that no dialog here returns
    // marks the time before one.
    bool finished() const { return outcome() != QVariant(QStringLiteral("pending")); }
    // The accessible names the Tab key reaches, in any order.
    QStringList tabNames() {
        QStringList names = test::tabChain(probe.window());
        names.sort();
        return names;
    }
    // Puts the expected names in the same order as tabNames(), so tests can list them freely.
    static QStringList sorted(QStringList names) {
        names.sort();
        return names;
    }
    void tap(const char* name) {
        QQuickItem* item = probe.find(name);
        // A failed assertion leaves this helper but not the test that called it, which goes on to
        // its next statement.
        ASSERT_TRUE(item) << name;
        // Calls the control's tapped signal directly. No pointer event is sent, so this does not
        // show that the control can be hit at its place on the screen.
        QMetaObject::invokeMethod(item, "tapped");
    }
    // Works for Latin-1 text only, since each character is sent as a single byte; a Chinese
    // character would not arrive.
    void typeText(const QString& text) {
        for (QChar c : text)
            QTest::keyClick(&probe.window(), c.toLatin1());
    }

    test::QmlProbe probe;
};

// QML source for an expression, which open() assigns to the root's dialog property. The choice has
// no value and the note no key, so the tests using it also meet the defaults.
constexpr const char* kSshForm = R"(PvaKit.form(root, "远端沙箱（SSH）", [
            { key: "host", label: "主机", value: "old.example" },
            { key: "auth", label: "认证方式", kind: "choice", options: ["密码", "私钥"] },
            { key: "password", label: "密码", kind: "masked" },
            { key: "keep", label: "记住", kind: "switch", value: true },
            { kind: "note", label: "凭据加密存于本机" }
        ], "保存"))";

TEST_F(TextKitQml, FormConfirmsWithTheEditedValuesAndNamesEveryControl) {
    ASSERT_TRUE(open(kSshForm));
    QQuickItem* host = test::findItem(probe.find("formField_host"), "formInput");
    // Nothing has set the focus yet: the form is expected to give it to its first field by itself.
    ASSERT_TRUE(spinUntil([&] { return host->hasActiveFocus(); }));
    // Six stops for the four inputs and two buttons. The note is absent because it takes no focus.
    EXPECT_EQ(tabNames(), sorted({"主机", "取消", "密码", "认证方式", "记住", "保存"}));
    host->forceActiveFocus();
    // Selects the old text so that typing replaces it. Without this, h1 would be added to
    // old.example.
    QTest::keyClick(&probe.window(), Qt::Key_A, Qt::ControlModifier);
    typeText("h1");
    QQuickItem* password = test::findItem(probe.find("formField_password"), "formInput");
    EXPECT_EQ(password->property("echoMode").toInt(), 2 /* TextInput.Password */);
    password->forceActiveFocus();
    typeText("pw");
    test::findItem(probe.find("formField_keep"), "formSwitch")->forceActiveFocus();
    // Space flips the switch, which started as true, so the form must report false.
    QTest::keyClick(&probe.window(), Qt::Key_Space);
    // Kept apart from the root's dialog property so that the test can see when the object is
    // deleted: a QPointer turns null by itself.
    const QPointer<QObject> form = dialog();
    tap("formConfirm");
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    EXPECT_EQ(outcome(), QVariant(true));
    const QVariantMap values = probe.root()->property("values").toMap();
    EXPECT_EQ(values["host"], "h1");
    EXPECT_EQ(values["password"], "pw");
    EXPECT_EQ(values["auth"], "密码");
    EXPECT_EQ(values["keep"], QVariant(false));
    // Gone, with the switch's animation, before the window goes.
    ASSERT_TRUE(spinUntil([&] {
        // Qt's processEvents() leaves deferred deletes waiting, so they are sent by hand on each
        // turn of the wait.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return form.isNull();
    }));
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

struct FormCloseCase {
    const char* way;
    QVariant outcome;  // invalid: undefined
};

class FormClosed : public TextKitQml, public ::testing::WithParamInterface<FormCloseCase> {};

TEST_P(FormClosed, CancelGivesFalseAndAnyOtherCloseNothing) {
    ASSERT_TRUE(open(kSshForm));
    if (QByteArray(GetParam().way) == "cancel")
        tap("formCancel");
    else
        QTest::keyClick(&probe.window(), Qt::Key_Escape);
    // The outcome starts as a string, so checking it before the dialog has finished would compare
    // against that marker.
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
    // A case without an expected outcome accepts undefined or null. Cancel must give exactly
    // false, so a caller can tell a refusal from a dialog that was merely closed.
    if (GetParam().outcome.isValid())
        EXPECT_EQ(outcome(), GetParam().outcome);
    else
        EXPECT_FALSE(outcome().isValid() && !outcome().isNull());
}

INSTANTIATE_TEST_SUITE_P(Ways, FormClosed,
                         ::testing::Values(FormCloseCase{"cancel", QVariant(false)}, FormCloseCase{"escape", {}}));

TEST_F(TextKitQml, ViewerShowsSmallTextAsOneBlockAndLargeTextByLines) {
    // The \n stands in a raw C++ string, so it reaches QML as an escape and becomes a line break
    // there. The markup must come through letter by letter, both on screen and in the copy.
    ASSERT_TRUE(open(R"(PvaKit.viewText(root, "日志", "第一行\n<b>第二行</b>"))"));
    QQuickItem* block = probe.find("viewerText");
    EXPECT_TRUE(block->isVisible());
    EXPECT_EQ(block->property("textFormat").toInt(), 0 /* PlainText */);
    EXPECT_EQ(block->property("text").toString(), "第一行\n<b>第二行</b>");
    EXPECT_EQ(tabNames(), sorted({"复制", "关闭", "日志"}));
    tap("viewerCopy");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "第一行\n<b>第二行</b>");
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

TEST_F(TextKitQml, ViewerOfLargeTextMakesDelegatesOnlyForTheLinesInView) {
    // The text is built by a property of the root, which saves passing 20000 lines through the
    // source.
    ASSERT_TRUE(open(R"(PvaKit.viewText(root, "大日志", root.big))",
                     R"(property string big: Array.from({ length: 20000 }, (_, i) => "line " + i).join("\n"))"));
    QQuickItem* list = probe.find("viewerLines");
    ASSERT_TRUE(list->isVisible());
    EXPECT_EQ(list->property("count").toInt(), 20000);
    // The list creates its delegates during layout, so counting them before that would prove
    // nothing.
    ASSERT_TRUE(probe.laidOut());
    QQuickItem* content = list->property("contentItem").value<QQuickItem*>();
    // A loose limit: it leaves room for cached delegates and other children, yet is far below the
    // 20000 that a list without reuse of the view's bounds would make.
    EXPECT_LT(content->childItems().size(), 200);
    QStringList shown;
    for (QQuickItem* line : content->childItems())
        shown << line->property("text").toString();
    EXPECT_TRUE(shown.contains("line 0")) << shown.mid(0, 5).join('|').toStdString();
    // Copying must take the whole text, including the lines that have no delegate, hence the check
    // on the very last one.
    tap("viewerCopy");
    EXPECT_TRUE(QGuiApplication::clipboard()->text().endsWith("line 19999"));
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return finished(); }));
}

TEST_F(TextKitQml, StackHandsArgumentsInAndResultsBack) {
    // Uses load() instead of open() because no dialog is involved. Each push passes a callback
    // that appends its result as a string, so results records both the values and their order.
    ASSERT_TRUE(load(R"qml(
    property var results: []
    property alias stack: stack
    PvaPageStack {
        id: stack
        objectName: "stack"
        anchors.fill: parent
        focus: true
        initialItem: Rectangle { objectName: "first"; color: "white" }
    }
    Component {
        id: sub
        FocusScope {
            property string argument
            objectName: "sub_" + argument
        }
    }
    function openSub(argument) {
        stack.push(sub, { argument: argument }, result => results = results.concat([String(result)]))
    })qml"));
    QObject* stack = probe.root()->property("stack").value<QObject*>();
    QMetaObject::invokeMethod(probe.root(), "openSub", Q_ARG(QVariant, "a"));
    QMetaObject::invokeMethod(probe.root(), "openSub", Q_ARG(QVariant, "b"));
    // The initial page counts, so two pushes give a depth of 3.
    EXPECT_EQ(stack->property("depth").toInt(), 3);
    EXPECT_EQ(stack->property("currentItem").value<QQuickItem*>()->objectName(), "sub_b");
    QMetaObject::invokeMethod(stack, "pop", Q_ARG(QVariant, "picked"));
    // Escape pops the remaining pushed page without a result, so its callback gets undefined,
    // which String() turns into text. The page on top went first, so picked comes before it.
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    EXPECT_EQ(probe.root()->property("results").toStringList(), (QStringList{"picked", "undefined"}));
    // On the first page Escape is not the stack's: nothing is popped, nothing is reported.
    QTest::keyClick(&probe.window(), Qt::Key_Escape);
    EXPECT_EQ(stack->property("depth").toInt(), 1);
    EXPECT_EQ(probe.root()->property("results").toStringList().size(), 2);
    EXPECT_TRUE(probe.warnings().isEmpty()) << probe.warnings().join('\n').toStdString();
}

}  // namespace
}  // namespace pavlune

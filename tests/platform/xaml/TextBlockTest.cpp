/*
 * Checks how a TextBlock shows text that is larger than its room, in two ways. The table test
 * calls FittedLines directly and compares the lines with the measured widths and the original
 * text; the second renders the widget and looks for lit pixels near its edges. Both use a 12-pixel
 * font and take line heights from its metrics, so a change of font size has to be made in the
 * helpers and in the rendered block together.
 */
#include "platform/xaml/TextBlock.h"

#include "XamlTestKit.h"

#include <QFont>
#include <QFontMetricsF>
#include <QImage>
#include <QSize>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace Platform::Xaml;

const QChar kEllipsis(0x2026);

QFont TwelvePixels() {
    QFont font;
    font.setPixelSize(12);
    return font;
}

// Rounded up, so a room of this width holds the whole text; an advance of 57.2 gives 58.
int Wide(const QString& text) { return static_cast<int>(std::ceil(QFontMetricsF(TwelvePixels()).horizontalAdvance(text))); }
// Rounds the total, not each line: with a spacing of 14.4, two lines take 29 pixels, not 30.
int Lines(int count) { return static_cast<int>(std::ceil(QFontMetricsF(TwelvePixels()).lineSpacing() * count)); }

// Rooms are measured in the font at hand, so that the cases hold whatever font the machine has.
TEST(TextBlockTest, TextThatOverflowsItsRoomShowsWholeLinesEndingWithAnEllipsis) {
    XamlTest::QtApp app;
    const QString autosaved = "Image autosaved to GRACE ABBOTT";
    const QString longName = "Image autosaved to MAXIMILIANA OPPENHEIMER-ROTHSCHILD";
    const QString oneWord = "HFA3_FORUM_EXPORT_FOLDER_OF_THE_PRACTICE";
    struct Case {
        const char* what;
        QString text;
        QSize room;
        bool wrap;
        // With -1 there must be at least one line, but the count is left open because it depends
        // on the font.
        int lines;  // 0: the text fits as it is and the label draws it itself
        bool ellipsis;
    };
    const std::vector<Case> cases = {
        {"one line that fits", "Saving...", {Wide("Saving...") + 1, Lines(1)}, false, 0, false},
        {"nothing", "", {10, Lines(1)}, false, 0, false},
        {"one line too wide", autosaved, {100, Lines(2)}, false, 1, true},
        {"wrapped into the two lines it has", autosaved, {Wide("Image autosaved to") + 2, Lines(2)}, true, 0, false},
        {"wrapped, with more lines than the room holds", longName, {100, Lines(2)}, true, 2, true},
        {"wrapped, in a room lower than one line", longName, {100, 4}, true, 1, true},
        {"a word longer than the room is broken inside it", oneWord, {Wide(oneWord) / 3 + 4, Lines(8)}, true, -1, false},
    };
    const QFontMetricsF metrics(TwelvePixels());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<QString> lines = TextBlock::FittedLines(c.text, TwelvePixels(), c.room, c.wrap);
        if (c.lines == 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_FALSE(lines.empty());
        if (c.lines > 0) {
            EXPECT_EQ(static_cast<int>(lines.size()), c.lines);
        }
        QString shown;
        for (const QString& line : lines) {
            // Half a pixel is allowed for fractional advances against a room in whole pixels.
            EXPECT_LE(metrics.horizontalAdvance(line), c.room.width() + 0.5) << line.toStdString();
            shown += line;
        }
        EXPECT_EQ(lines.back().endsWith(kEllipsis), c.ellipsis) << lines.back().toStdString();
        // What is shown is the text's start, in its order, with nothing of its own but the ellipsis.
        if (c.ellipsis) shown.chop(1);
        // Spaces are dropped from both sides because a line break may swallow one: "Image
        // autosaved to" followed by "GRACE" would otherwise differ from the text. The prefix check
        // then catches lost or reordered letters, and without an ellipsis the whole text must be
        // there.
        QString text = c.text;
        text.remove(' ');
        shown.remove(' ');
        EXPECT_TRUE(text.startsWith(shown)) << shown.toStdString();
        if (!c.ellipsis) {
            EXPECT_EQ(shown, text);
        }
    }
}

// On the screen: a centred message too long for its element lights no pixel on the
// element's edges, where a glyph cut in two would.
TEST(TextBlockTest, ACentredMessageTooLongForItsElementIsNotCutAtEitherEdge) {
    XamlTest::QtApp app;
    for (const bool wrap : {false, true}) {
        SCOPED_TRACE(wrap ? "wrapped" : "one line");
        TextBlock text;
        text.FontSize(12);
        text.TextAlignment(TextAlignment::Center);
        text.TextWrapping(wrap ? TextWrapping::Wrap : TextWrapping::NoWrap);
        text.Text("Image autosaved to MAXIMILIANA OPPENHEIMER-ROTHSCHILD");
        QWidget& widget = *text.Widget();
        widget.setFixedSize(100, Lines(2));
        const QImage shot = widget.grab().toImage();
        // The corner stands for the background, which holds as long as no glyph reaches it.
        const QColor ground = shot.pixelColor(0, 0);
        // The bounds start inside out, so the first lit pixel replaces all four. If none is found,
        // last stays -1 and the assertion below stops the test before the edges are compared.
        int first = shot.width(), last = -1, top = shot.height(), bottom = -1;
        for (int y = 0; y < shot.height(); ++y) {
            for (int x = 0; x < shot.width(); ++x) {
                if (shot.pixelColor(x, y) == ground) continue;
                first = std::min(first, x);
                last = std::max(last, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        ASSERT_GE(last, 0) << "no text drawn";
        EXPECT_GT(first, 0);
        EXPECT_LT(last, shot.width() - 1);
        EXPECT_GT(top, 0);
        EXPECT_LT(bottom, shot.height() - 1);
        // A second line is drawn only when wrapping.
        EXPECT_EQ(bottom - top >= Lines(1), wrap);
    }
}

} // namespace

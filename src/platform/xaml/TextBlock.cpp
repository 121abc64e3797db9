/*
 * Shows text through a QLabel and takes over the drawing when the text overflows. Property changes
 * are pushed into the label, and each paint then passes the label's text, font, size and wrapping
 * to FittedLines. An empty result means the label can draw itself; otherwise the returned lines
 * are painted one below another. The lines are worked out anew at each paint, so a resize needs no
 * extra bookkeeping.
 */
#include "platform/xaml/TextBlock.h"

#include "platform/xaml/Painting.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace Platform::Xaml {

namespace {

// Qt rounds text sizes up to whole pixels when it lays a label out.
constexpr qreal kSlack = 0.5;

// A paragraph's lines at the width, broken as the option says.
std::vector<QString> Wrapped(const QString& paragraph, const QFont& font, qreal width, QTextOption::WrapMode mode,
                             bool* fits) {
    std::vector<QString> lines;
    // An empty paragraph still takes up one line, so blank lines count towards the height.
    if (paragraph.isEmpty()) {
        lines.emplace_back();
        return lines;
    }
    QTextLayout layout(paragraph, font);
    QTextOption option;
    option.setWrapMode(mode);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // The width decides where this line breaks, so it must be set before the next createLine
        // continues from there.
        line.setLineWidth(width);
        // With breaks at word boundaries alone, a single long word can stick out past the width.
        // The flag is lowered here and not raised again, so one flag can serve several paragraphs.
        if (fits && line.naturalTextWidth() > width + kSlack) *fits = false;
        lines.push_back(paragraph.mid(line.textStart(), line.textLength()));
    }
    layout.endLayout();
    return lines;
}

// A QLabel that draws the fitted lines in place of its own when its text overflows it.
class TextBlockLabel : public QLabel {
protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect room = contentsRect();
        const std::vector<QString> lines = TextBlock::FittedLines(text(), font(), room.size(), wordWrap());
        if (lines.empty()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter painter(this);
        const QFontMetrics metrics(font());
        const int count = static_cast<int>(lines.size());
        // Leading lies between lines but not after the last: three lines of height 16 with leading
        // 2 take 52 pixels.
        const int total = count * metrics.height() + (count - 1) * metrics.leading();
        // Swaps left and right in a right-to-left layout.
        const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
        int y = room.top();
        if (align & Qt::AlignVCenter) y += (room.height() - total) / 2;
        if (align & Qt::AlignBottom) y += room.height() - total;
        // At least one line is drawn even in a room too low for it. Centring would then move the
        // block above the room, so it starts at the top instead.
        y = std::max(y, room.top());
        for (const QString& line : lines) {
            const QRect at(room.left(), y, room.width(), metrics.height());
            style()->drawItemText(&painter, at, static_cast<int>((align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter),
                                  palette(), isEnabled(), line, foregroundRole());
            // Line spacing is height plus leading, which agrees with the total computed above.
            y += metrics.lineSpacing();
        }
    }
};

} // namespace

// Works in two passes: the first measures whether the plain label would show everything, and the
// second, run on overflow, breaks the text again and shortens what is shown. The text has at least
// one paragraph even when empty, so an overflow gives at least one line and an empty result can
// stand for "fits".
std::vector<QString> TextBlock::FittedLines(const QString& text, const QFont& font, const QSize& room, bool wrap) {
    const QFontMetricsF metrics(font);
    const qreal width = std::max(0, room.width());
    const QStringList paragraphs = text.split(QLatin1Char('\n'));
    // As many lines as the height holds, one at least.
    const qreal lineHeight = metrics.height();
    const qreal leading = metrics.leading();
    // Solves n * height + (n - 1) * leading <= room for n, with the slack added to the room. For a
    // room of 50, height 16 and leading 2, 52.5 / 18 gives 2 lines; a room of 10 gives 0, which is
    // raised to 1.
    const qsizetype roomLines =
        std::max<qsizetype>(1, static_cast<qsizetype>(std::floor((room.height() + kSlack + leading) / (lineHeight + leading))));

    // Does the text fit as it is (wrapped at word boundaries, as the label draws it)?
    bool fits = true;
    qsizetype count = 0;
    for (const QString& paragraph : paragraphs) {
        if (wrap) {
            count += static_cast<qsizetype>(Wrapped(paragraph, font, width, QTextOption::WordWrap, &fits).size());
        } else {
            ++count;
            if (metrics.horizontalAdvance(paragraph) > width + kSlack) fits = false;
        }
    }
    if (fits && count <= roomLines) return {};

    // Whole lines, a word longer than the room broken inside it; each paragraph's lines know
    // the rest of their paragraph for the last line shown.
    struct Line {
        QString text;
        QString rest;  // this line and what follows it, to the end of the text
    };
    std::vector<Line> all;
    for (qsizetype p = 0; p < paragraphs.size(); ++p) {
        const QString& paragraph = paragraphs[p];
        // Later paragraphs are joined with spaces, since what remains has to go on one line.
        const QString after = p + 1 < paragraphs.size() ? QStringList(paragraphs.mid(p + 1)).join(QLatin1Char(' ')) : QString();
        if (wrap) {
            qsizetype start = 0;
            // Breaking inside words is allowed here, so a word wider than the room continues on
            // the next line instead of running out of it.
            for (const QString& line : Wrapped(paragraph, font, width, QTextOption::WrapAtWordBoundaryOrAnywhere, nullptr)) {
                QString rest = paragraph.mid(start);
                if (!after.isEmpty()) rest += QLatin1Char(' ') + after;
                all.push_back({line, rest});
                // Lines keep their trailing spaces, so their lengths add up to the offset of the
                // next one. If "one two three" breaks after "two ", start becomes 8 and the second
                // rest is "three".
                start += line.size();
            }
        } else {
            all.push_back({paragraph, after.isEmpty() ? paragraph : paragraph + QLatin1Char(' ') + after});
        }
    }
    std::vector<QString> lines;
    const qsizetype shown = std::min<qsizetype>(roomLines, static_cast<qsizetype>(all.size()));
    for (qsizetype i = 0; i < shown; ++i) {
        const Line& line = all[static_cast<size_t>(i)];
        const bool last = i + 1 == shown;
        // True just for the last line shown when others are left out. With room for 2 of 3 lines,
        // the second is built from its rest, which includes the third.
        const bool more = last && shown < static_cast<qsizetype>(all.size());
        QString drawn = line.text;
        while (!drawn.isEmpty() && drawn.back().isSpace()) drawn.chop(1);
        // The last line shown takes as much of the rest as fits before its ellipsis.
        lines.push_back(metrics.elidedText(more ? line.rest.simplified() : drawn, Qt::ElideRight, width));
    }
    return lines;
}

const DependencyProperty* TextBlock::TextProperty() {
    static const auto* dp = DependencyProperty::Register<std::string>("Text", "TextBlock", {});
    return dp;
}

const DependencyProperty* TextBlock::ForegroundProperty() {
    static const auto* dp = DependencyProperty::Register<SolidColorBrush>("Foreground", "TextBlock", SolidColorBrush(Colors::Black));
    return dp;
}

const DependencyProperty* TextBlock::FontSizeProperty() {
    static const auto* dp = DependencyProperty::Register<double>("FontSize", "TextBlock", 0.0);
    return dp;
}

const DependencyProperty* TextBlock::TextAlignmentProperty() {
    static const auto* dp =
        DependencyProperty::Register<Xaml::TextAlignment>("TextAlignment", "TextBlock", Xaml::TextAlignment::Left);
    return dp;
}

const DependencyProperty* TextBlock::TextWrappingProperty() {
    static const auto* dp =
        DependencyProperty::Register<Xaml::TextWrapping>("TextWrapping", "TextBlock", Xaml::TextWrapping::NoWrap);
    return dp;
}

TextBlock::TextBlock() : FrameworkElement(std::make_unique<TextBlockLabel>()) {
    // These calls register the properties with the first TextBlock, even if none of them is read.
    TextProperty();
    TextWrappingProperty();
    ForegroundProperty();
    FontSizeProperty();
    TextAlignmentProperty();
    // Text comes from records and the user: never read it as markup.
    static_cast<QLabel*>(Widget())->setTextFormat(Qt::PlainText);
}

// Copies the changed property into the label, which holds the state that painting reads. The base
// class is called for each change, including properties not handled here.
void TextBlock::OnPropertyChanged(const DependencyPropertyChangedEventArgs& args) {
    if (args.Property == TextProperty()) {
        static_cast<QLabel*>(Widget())->setText(QString::fromStdString(Text()));
    } else if (args.Property == ForegroundProperty()) {
        auto* label = static_cast<QLabel*>(Widget());
        // Works on a copy of the palette, so the other colours survive when it is set back.
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, ToQColor(Foreground().Color()));
        label->setPalette(palette);
    } else if (args.Property == TextAlignmentProperty()) {
        const Qt::Alignment across = TextAlignment() == Xaml::TextAlignment::Center ? Qt::AlignHCenter
                                     : TextAlignment() == Xaml::TextAlignment::Right ? Qt::AlignRight
                                                                                      : Qt::AlignLeft;
        // setAlignment replaces both directions, so the vertical centring has to be given again
        // each time.
        static_cast<QLabel*>(Widget())->setAlignment(across | Qt::AlignVCenter);
    } else if (args.Property == TextWrappingProperty()) {
        static_cast<QLabel*>(Widget())->setWordWrap(TextWrapping() == Xaml::TextWrapping::Wrap);
    } else if (args.Property == FontSizeProperty()) {
        auto* label = static_cast<QLabel*>(Widget());
        QFont font = label->font();
        if (FontSize() > 0) {
            // The fraction is dropped: 14.7 becomes 14 pixels.
            font.setPixelSize(static_cast<int>(FontSize()));
        } else {
            // A size of 0 or less goes back to the application's default font, undoing an earlier
            // pixel size.
            font = QFont();
        }
        label->setFont(font);
    }
    FrameworkElement::OnPropertyChanged(args);
}

} // namespace Platform::Xaml

/*
 * Draws the common look of bar buttons onto a QToolButton. ShowAppBarLook settles the palette
 * first, then the text, then the icon, which SymbolIcon paints from a character chosen by Glyph.
 * It keeps no state of its own, so callers pass the complete look each time.
 */
#include "platform/xaml/AppBarLook.h"

#include <QFont>
#include <QIcon>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QToolButton>

#include <map>

namespace Platform::Xaml {

namespace {

// The symbols the bars name, drawn with characters every desktop font has; another name
// shows its first letter.
QString Glyph(const std::string& icon) {
    static const std::map<std::string, QString> glyphs = {
        {"Add", "+"},          {"More", QString::fromUtf8("\u22EF")}, {"Camera", QString::fromUtf8("\u25C9")},
        {"Contact", QString::fromUtf8("\u263A")}, {"AddFriend", QString::fromUtf8("\u263A+")},
        {"Save", QString::fromUtf8("\u2193")},  {"Setting", QString::fromUtf8("\u2699")},
        {"Refresh", QString::fromUtf8("\u21BB")}, {"Play", QString::fromUtf8("\u25B6")},
        {"Stop", QString::fromUtf8("\u25A0")},  {"Cancel", QString::fromUtf8("\u2715")},
        {"Delete", QString::fromUtf8("\u2716")}, {"Print", QString::fromUtf8("\u2399")},
        {"Folder", QString::fromUtf8("\u25A4")}, {"View", QString::fromUtf8("\u25A6")},
        {"Back", QString::fromUtf8("\u2190")},  {"Forward", QString::fromUtf8("\u2192")},
        {"ClosePane", QString::fromUtf8("\u276E")}, {"OpenPane", QString::fromUtf8("\u276F")},
        {"Sort", QString::fromUtf8("\u21C5")},  {"Calendar", QString::fromUtf8("\u25A3")},
        {"Clear", QString::fromUtf8("\u2715")}, {"Upload", QString::fromUtf8("\u2191")},
        {"Globe", QString::fromUtf8("\u25CE")}, {"Home", QString::fromUtf8("\u2302")},
        {"ZoomIn", QString::fromUtf8("\u2295")}, {"ZoomOut", QString::fromUtf8("\u2296")},
    };
    // Names match exactly, case included. "Add" gives "+", while an unlisted "pin" gives "P"; an
    // empty name would give an empty string.
    const auto it = glyphs.find(icon);
    if (it != glyphs.end()) return it->second;
    return QString::fromStdString(icon).left(1).toUpper();
}

// Paints the character into a transparent 24 by 24 pixmap. The colour is fixed in the pixels, so a
// new colour needs a new icon.
QIcon SymbolIcon(const std::string& icon, const QColor& color) {
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = painter.font();
    font.setPixelSize(18);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, Glyph(icon));
    return QIcon(pixmap);
}

} // namespace

void ShowAppBarLook(QToolButton& button, const std::string& label, const std::string& icon, bool compact,
                    std::optional<Color> foreground) {
    // Must come before the icon is made, because SymbolIcon takes its colour from the button's
    // palette below.
    if (foreground) {
        QPalette palette = button.palette();
        const QColor color(foreground->R, foreground->G, foreground->B, foreground->A);
        palette.setColor(QPalette::ButtonText, color);
        palette.setColor(QPalette::WindowText, color);
        button.setPalette(palette);
    } else if (button.testAttribute(Qt::WA_SetPalette)) {
        // A colour taken back: the theme's again.
        button.setPalette(QPalette());
    }
    button.setText(QString::fromStdString(label));
    button.setToolTip(QString::fromStdString(label));
    // Without a symbol the label shows even when compact, since an icon-only button would be
    // blank.
    if (icon.empty()) {
        button.setIcon(QIcon());
        button.setToolButtonStyle(Qt::ToolButtonTextOnly);
    } else {
        button.setIcon(SymbolIcon(icon, button.palette().color(QPalette::ButtonText)));
        button.setIconSize(QSize(24, 24));
        button.setToolButtonStyle(compact ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextUnderIcon);
    }
    // Only a lower limit: a long label can still make the button wider than 68, or than 40 when
    // compact.
    button.setMinimumWidth(compact ? 40 : 68);
    button.setAutoRaise(true);
}

} // namespace Platform::Xaml

#pragma once
// The small HTML of the windows' texts, turned into Qt rich text.
//
// The markup: <B> <I> <U> <S>; <FONT SIZE="pt" COLOR=".." BGCOLOR=".." FACE="..">
// (colours as "#RRGGBB", colour names such as "RED", or the class library's
// names such as "clRed"; "clWindowText" is the normal text colour); <BR>;
// <P ALIGN="left|center|right">; <IND X="px"> (the line starts X pixels from
// the left); <IMG SRC="idx:N" ALIGN|VALIGN="top|middle|bottom"> (picture N of
// the image list the text is drawn with); <A HREF=".." TITLE="..">; <UL>, <LI>;
// <E> (the warning marker: red, underlined); entities such as &nbsp;. Blanks
// are kept as written, and a line feed in the text breaks the line.
//
// Tolerated as the windows write them: tag and attribute names in any case;
// a tag ends at the first ">" (so ALIGN="MIDDLE> leaves a value without its
// closing quote); FONTSIZE="20" stands for FONT SIZE="20"; "<BR/>"; tags left
// open or closed in another order (styles do not nest: each </B> or </FONT>
// ends only its own style); unknown tags are dropped; a "<" or "&" that starts
// no tag or entity is shown as it is.
#include <QHash>
#include <QString>

class TImageList;

struct TRichText {
    QString html;                    // Qt rich text
    QHash<QString, QString> titles;  // link HREF -> its TITLE (links that have one)
};

// Pictures come from `images` (none: pictures are left out).
TRichText ConvertHtml(const QString& markup, const TImageList* images = nullptr);
// ConvertHtml(...).html
QString HtmlToRichText(const QString& markup, const TImageList* images = nullptr);

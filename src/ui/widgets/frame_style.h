#pragma once
// The frame of a list, a tree or a grid drawn whole on a screen of any
// scale. The style draws the frame's line centred on the widget's edge; on
// a screen scaled by a fraction (1.25 at a font DPI of 120) the lines of the
// top and left edges then fall on device pixels outside the widget and are
// lost, so that a white view on a white page shows no frame at all. On such
// a screen the frame is filled just inside the widget's edge, in the colours
// the style gives each side; on a screen of a whole scale the style draws
// it as ever.
class QFrame;

// Gives `frame` (a list, tree or grid view) that frame.
void KeepFrameWhole(QFrame* frame);

#pragma once
// The application's style: the platform's own, with the frame of every
// list, tree, grid and styled panel drawn whole on a screen of any scale.
//
// On a screen scaled by a fraction (1.25 at a font DPI of 120) the style
// draws the frame's line centred on the widget's edge: the lines of the top
// and left edges then fall on device pixels outside the widget and are
// clipped away, and those of the bottom and right edges on device pixels
// that the view's viewport, header or scroll bars (one logical pixel
// inside) round onto and paint over. On such a screen every styled frame is
// filled just inside the widget's edge, in the colours the style gives each
// side, where no child reaches; on a screen of a whole scale the style
// draws it as ever.

// Makes the application's style (the one it has, or the one chosen on the
// command line) keep frames whole. Safe to call again.
void UseWholeFrameStyle();

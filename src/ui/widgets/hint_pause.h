#pragma once
// The application's hint hide pause: how long a tooltip stays on screen
// before it hides by itself. Qt fixes that time per tooltip (ten seconds and
// more for long texts); this sets one pause for every tooltip of the program.

// Every tooltip shown from now on hides `ms` milliseconds after it was shown
// or last changed; 0 or less gives Qt's own times back.
void SetHintHidePause(int ms);
// The pause in force; 0 while Qt's own times apply.
int HintHidePause();

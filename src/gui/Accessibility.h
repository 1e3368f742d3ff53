#pragma once
// What a screen reader is told of the windows beyond what Qt tells: the
// main window is a frame (Qt makes a top-level widget a "filler", which a
// screen reader does not announce as a window), a message box an alert,
// and the latency test's bar busy while a test runs.
class QProgressBar;

// Before the first window shows; a second call does nothing.
void InstallAccessibility();
// The bar is busy for screen readers from the test's first moment to its end.
void SetBusyForScreenReaders(QProgressBar *bar, bool busy);

#pragma once
// The keys every window of the program treats alike.
class QKeyEvent;

namespace DialogKeys {

// Enter and Escape close no window; F1 opens the program's help. True when the
// key was one of those and has been taken; any other key is left to the caller.
bool Take(QKeyEvent* event);

}  // namespace DialogKeys

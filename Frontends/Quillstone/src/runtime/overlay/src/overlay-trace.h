// The overlay's trace in the release log: the GL widget's life (made, moved, shown, sized), its
// paints with the number of surfaces drawn, the texture uploads and the visible region. Off by
// default; the GUI group's level 2 turns it on (QUIL_RELEASE_LOG="gui.e.l2").
#pragma once

void quilOverlayTrace(const char *pszFormat, ...) noexcept;

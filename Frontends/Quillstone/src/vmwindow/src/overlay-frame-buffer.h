// The frame buffer of a view with 2D video acceleration (kept out of the view's own source,
// which then needs none of the overlay's GL headers).
#pragma once

class UIFrameBuffer;
class UIMachineView;

UIFrameBuffer *createOverlayFrameBuffer(UIMachineView *pView);

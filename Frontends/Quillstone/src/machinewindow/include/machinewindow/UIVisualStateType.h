// The four ways of presenting a running machine.
#pragma once

enum UIVisualStateType : int
{
    UIVisualStateType_Normal = 0,
    UIVisualStateType_Fullscreen = 1,
    UIVisualStateType_Seamless = 2,
    UIVisualStateType_Scale = 3,
};

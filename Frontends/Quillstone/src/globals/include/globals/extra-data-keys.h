// Every extra-data key the GUI reads or writes, spelled once. Global keys live on the root
// object, per-machine keys on one machine; a key with a screen suffix is the base key for
// screen 0 and the base key followed by the screen number for the others.
#pragma once

namespace QuilDefs {

/* Global keys. */
inline constexpr char GUI_HostKeyCombination[] = "GUI/Input/HostKeyCombination";
inline constexpr char GUI_HostKey[] = "GUI/Input/HostKey"; ///< older single code, read when the above is empty
inline constexpr char GUI_AutoCapture[] = "GUI/Input/AutoCapture";
inline constexpr char GUI_Customizations[] = "GUI/Customizations";
inline constexpr char GUI_LanguageId[] = "GUI/LanguageID";
inline constexpr char GUI_MaxGuestResolution[] = "GUI/MaxGuestResolution";
inline constexpr char GUI_RemapScancodes[] = "GUI/RemapScancodes";
inline constexpr char GUI_ProxySettings[] = "GUI/ProxySettings";
inline constexpr char GUI_TrayIconEnabled[] = "GUI/TrayIcon/Enabled";
inline constexpr char GUI_HostScreenSaverDisabled[] = "GUI/HostScreenSaverDisabled";
inline constexpr char GUI_LastWindowPosition[] = "GUI/LastWindowPosition"; ///< also per machine
inline constexpr char GUI_SplitterSizes[] = "GUI/SplitterSizes";
inline constexpr char GUI_Toolbar[] = "GUI/Toolbar";
inline constexpr char GUI_Statusbar[] = "GUI/Statusbar";
inline constexpr char GUI_LastVMSelected[] = "GUI/LastVMSelected";
inline constexpr char GUI_SelectorVMPositions[] = "GUI/SelectorVMPositions";
inline constexpr char GUI_DetailsPageBoxes[] = "GUI/DetailsPageBoxes";
inline constexpr char GUI_PreviewUpdate[] = "GUI/PreviewUpdate";
inline constexpr char GUI_SelectorShortcuts[] = "GUI/Input/SelectorShortcuts";
inline constexpr char GUI_MachineShortcuts[] = "GUI/Input/MachineShortcuts";
inline constexpr char GUI_SuppressMessages[] = "GUI/SuppressMessages";
inline constexpr char GUI_UpdateDlgWinID[] = "GUI/UpdateDlgWinID";
inline constexpr char GUI_UpdateDate[] = "GUI/UpdateDate";
inline constexpr char GUI_UpdateCheckCount[] = "GUI/UpdateCheckCount";
inline constexpr char GUI_PreventBetaWarning[] = "GUI/PreventBetaWarning";
inline constexpr char GUI_RenderMode[] = "GUI/RenderMode";
inline constexpr char GUI_RecentFolderHD[] = "GUI/RecentFolderHD";
inline constexpr char GUI_RecentFolderCD[] = "GUI/RecentFolderCD";
inline constexpr char GUI_RecentFolderFD[] = "GUI/RecentFolderFD";
inline constexpr char GUI_RecentListHD[] = "GUI/RecentListHD";
inline constexpr char GUI_RecentListCD[] = "GUI/RecentListCD";
inline constexpr char GUI_RecentListFD[] = "GUI/RecentListFD";
inline constexpr char GUI_Dbg_Enabled[] = "GUI/Dbg/Enabled";
inline constexpr char GUI_Dbg_AutoShow[] = "GUI/Dbg/AutoShow";

/* Per-machine keys. */
inline constexpr char GUI_LastNormalWindowPosition[] = "GUI/LastNormalWindowPosition";
inline constexpr char GUI_LastScaleWindowPosition[] = "GUI/LastScaleWindowPosition";
inline constexpr char GUI_LastGuestSizeHint[] = "GUI/LastGuestSizeHint";
inline constexpr char GUI_VirtualScreenToHostScreen[] = "GUI/VirtualScreenToHostScreen";
inline constexpr char GUI_Fullscreen[] = "GUI/Fullscreen";
inline constexpr char GUI_Seamless[] = "GUI/Seamless";
inline constexpr char GUI_Scale[] = "GUI/Scale";
inline constexpr char GUI_AutoresizeGuest[] = "GUI/AutoresizeGuest";
inline constexpr char GUI_FirstRun[] = "GUI/FirstRun";
inline constexpr char GUI_SaveMountedAtRuntime[] = "GUI/SaveMountedAtRuntime";
inline constexpr char GUI_ShowMiniToolBar[] = "GUI/ShowMiniToolBar";
inline constexpr char GUI_MiniToolBarAlignment[] = "GUI/MiniToolBarAlignment";
inline constexpr char GUI_MiniToolBarAutoHide[] = "GUI/MiniToolBarAutoHide";
inline constexpr char GUI_LastCloseAction[] = "GUI/LastCloseAction";
inline constexpr char GUI_RestrictedCloseActions[] = "GUI/RestrictedCloseActions";
inline constexpr char GUI_PassCAD[] = "GUI/PassCAD";
inline constexpr char GUI_InfoDlgState[] = "GUI/InfoDlgState";
inline constexpr char GUI_Accelerate2D_StretchLinear[] = "GUI/Accelerate2D/StretchLinear";
inline constexpr char GUI_Accelerate2D_PixformatAYUV[] = "GUI/Accelerate2D/PixformatAYUV";
inline constexpr char GUI_Accelerate2D_PixformatUYVY[] = "GUI/Accelerate2D/PixformatUYVY";
inline constexpr char GUI_Accelerate2D_PixformatYUY2[] = "GUI/Accelerate2D/PixformatYUY2";
inline constexpr char GUI_Accelerate2D_PixformatYV12[] = "GUI/Accelerate2D/PixformatYV12";

/* Reserved: defined, read and written by nobody. */
inline constexpr char GUI_PermanentSharedFoldersAtRuntime[] = "GUI/PermanentSharedFoldersAtRuntime";
inline constexpr char GUI_Export_StorageType[] = "GUI/Export/StorageType";
inline constexpr char GUI_Export_Username[] = "GUI/Export/Username";
inline constexpr char GUI_Export_Hostname[] = "GUI/Export/Hostname";
inline constexpr char GUI_Export_Bucket[] = "GUI/Export/Bucket";

/** The token that follows a maximised window's geometry. */
inline constexpr char GUI_LastWindowPosition_Max[] = "max";

/* Language files: "<private data>/nls/Quillstone_<id>.qm" and ".../qt_<id>.qm". */
inline constexpr char GUI_LanguagePath[] = "/nls";
inline constexpr char GUI_LanguageFilePrefix[] = "Quillstone_";
inline constexpr char GUI_QtLanguageFilePrefix[] = "qt_";
inline constexpr char GUI_LanguageFileExtension[] = ".qm";

/** The guest property that carries the GUI's language to a running machine. */
inline constexpr char GUI_LanguageIdGuestProperty[] = "/Quillstone/HostInfo/GUI/LanguageID";
/** The session type under which the GUI starts a machine's own process. */
inline constexpr char GUI_SessionType[] = "GUI/Qt";

} // namespace QuilDefs

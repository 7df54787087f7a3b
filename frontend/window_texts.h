// The updater window's own texts, in UTF-8, for both windows. The job's texts are in
// protocol/texts.h.
#pragma once

namespace quarvo::windowtext {

inline constexpr const char* DIALOG_TITLE = "道路安全警示系統更新介面";
inline constexpr const char* CANCEL = "取消";
inline constexpr const char* UPDATE = "更新";
// The start-up check's answer when the bootloader can be opened.
inline constexpr const char* CONNECT_OK = "設備連線正常!";
inline constexpr const char* ABOUT_ENTRY = "關於 Quarvo(&A)...";
inline constexpr const char* ABOUT_TITLE = "關於 Quarvo";
inline constexpr const char* ABOUT_VERSION = "Quarvo 1.0 版";
inline constexpr const char* ABOUT_NOTICE = "Quarvo 道路安全 © 2026";
inline constexpr const char* ABOUT_OK = "確定";
// The answer to a request to close the window while an update runs.
inline constexpr const char* UPDATE_RUNNING =
    "更新正在進行中，請保持設備連接，更新結束後才能關閉視窗。";

// What a screen reader says of the controls that show no text of their own: the bar (the current
// step's share, as a percentage) and the journey line's icon for each tone that has one.
inline constexpr const char* PROGRESS_NAME = "目前步驟進度";
inline constexpr const char* ICON_SUCCESS_NAME = "成功";
inline constexpr const char* ICON_FAILURE_NAME = "失敗";
inline constexpr const char* ICON_WAITING_NAME = "等待";

// The journey line under the buttons: the step, the whole update's progress and the time left
// while a job runs, then what happened and what to do next.
inline constexpr const char* STEP_NAMES[] = {
    "清除程式區", "寫入程式碼", "寫入程式標頭", "清除資料庫區", "寫入資料庫", "重新啟動設備",
};
// "第 2 步，共 6 步：寫入程式碼"
inline constexpr const char* STEP_FORMAT = "第 %d 步，共 %d 步：%s";
inline constexpr const char* READING_FILES = "正在讀取更新檔…";
// The files are read and the device is being opened: nothing has reached it yet.
inline constexpr const char* CONNECTING = "正在連接設備…";
// " · 整體 42%": the whole update's share, apart from the bar above, which is the step's.
inline constexpr const char* OVERALL_FORMAT = " · 整體 %d%%";
// " · 約剩 35 秒", " · 約剩 2 分 15 秒", " · 即將完成"
inline constexpr const char* TIME_LEFT_FORMAT = " · 約剩 %s";
inline constexpr const char* ALMOST_DONE = " · 即將完成";
// "35 秒", "2 分 15 秒"
inline constexpr const char* SECONDS_FORMAT = "%d 秒";
inline constexpr const char* MINUTES_FORMAT = "%d 分 %d 秒";
// The device has said nothing for a while: how long the updater still waits for it at most.
inline constexpr const char* WAITING_FORMAT = " · 等待設備回應，最多再等 %s";
// The device talks, but its erase gets no further: how long it may still take at most.
inline constexpr const char* STALLED_FORMAT = " · 清除未見進展，最多再等 %s";
// Beside the buttons while a job runs.
inline constexpr const char* BUSY_WARNING = "更新中，請勿拔除設備或關機";

// At idle: whether the update files are there, and what the device still needs.
inline constexpr const char* IDLE_READY = "更新檔已備妥：請以更新模式接上設備，再按「更新」。";
inline constexpr const char* IDLE_READY_ATTACHED = "更新檔已備妥，設備已接上：請按「更新」。";
// Several bootloaders are attached: an update needs exactly one.
inline constexpr const char* IDLE_SEVERAL_DEVICES =
    "接上了多個設備：更新時只能接上一個，請拔除其他設備再按「更新」。";
// "找不到 car_data.bin：..."
inline constexpr const char* IDLE_MISSING_FORMAT = "找不到 %s：請放進更新檔資料夾，再按「更新」。";
inline constexpr const char* IDLE_BOTH_MISSING =
    "找不到兩個更新檔：請放進更新檔資料夾，再按「更新」。";

// The end: what happened, from what the device holds, and what to do next.
inline constexpr const char* END_SUCCESS = "更新完成：設備正在重新啟動，啟動完成後即可拔除。";
// No bootloader was found: the device must be started in its update mode, then attached.
inline constexpr const char* END_NOT_REACHED =
    "未能連上設備，設備沒有變更：請讓設備以更新模式開機並接好 USB 線，再按「更新」。";
// The bootloader is attached but may not be opened. What stands in the way differs: on Linux the
// device node's permissions (the udev rule), elsewhere another program that holds the device.
// The idle line and the end both say what to do, as the help box did.
#if defined(__linux__)
inline constexpr const char* IDLE_READY_REFUSED =
    "更新檔已備妥，設備已接上但無法開啟：請套用 udev 規則並重新接上設備，再按「更新」。";
inline constexpr const char* END_OPEN_REFUSED =
    "設備已接上但無法開啟，設備沒有變更：請套用 udev 規則並重新接上設備，再按「更新」。";
#else
inline constexpr const char* IDLE_READY_REFUSED =
    "更新檔已備妥，設備已接上但無法開啟：請關閉其他使用此設備的程式，再按「更新」。";
inline constexpr const char* END_OPEN_REFUSED =
    "設備已接上但無法開啟，設備沒有變更：請關閉其他使用此設備的程式，再按「更新」。";
#endif
// Several bootloaders were attached and none was chosen: nothing was sent to any of them.
inline constexpr const char* END_SEVERAL_DEVICES =
    "接上了多個設備，設備沒有變更：更新時只能接上一個，請拔除其他設備再按「更新」。";
// The device chosen by its path or serial number was not attached: nothing was sent.
inline constexpr const char* END_CHOSEN_DEVICE_MISSING =
    "找不到指定的設備，設備沒有變更：請確認設備編號並以更新模式接上設備後再試。";
inline constexpr const char* END_NOTHING_TAKEN =
    "設備沒有接收資料，設備沒有變更：請以更新模式重新接上設備，再按「更新」。";
inline constexpr const char* END_NO_PROGRAM =
    "設備目前沒有可用的程式：請保持連接或重新接上，再按「更新」。";
// A lost link, in whichever region: only plugging the device in again (in its update mode) mends
// it; pressing 更新 alone would fail again.
inline constexpr const char* END_NO_PROGRAM_LINK_LOST =
    "連線中斷，設備目前沒有可用的程式：請以更新模式重新接上設備，再按「更新」。";
inline constexpr const char* END_DATABASE_INCOMPLETE =
    "程式已完整寫入，但資料庫不完整：請再按「更新」。";
inline constexpr const char* END_DATABASE_INCOMPLETE_LINK_LOST =
    "連線中斷，程式已寫入但資料庫不完整：請以更新模式重新接上設備，再按「更新」。";
inline constexpr const char* END_NOT_RESTARTED =
    "已全部寫入但未能重新啟動：請拔除設備再接上；若無法啟動，請以更新模式接上再更新。";
// Everything was written and the device restarted, but an update file changed after it was read:
// the device holds what was read, not what the folder holds now.
inline constexpr const char* END_FILES_CHANGED =
    "更新期間更新檔被變更，設備寫入的是變更前的內容：請確認更新檔後，再按「更新」。";
inline constexpr const char* END_FILES_REFUSED =
    "更新檔無法使用，設備沒有變更：請檢查更新檔，再按「更新」。";
// In front of the end when a request to stop ended the job after it had reached the device.
inline constexpr const char* END_STOPPED_PREFIX = "已中止：";
inline constexpr const char* END_GUARD_BUSY =
    "另一個更新程式正在執行，設備沒有變更：請等它結束後，再按「更新」。";
inline constexpr const char* END_GUARD_UNAVAILABLE =
    "無法確認沒有其他更新程式在執行，設備沒有變更：請關閉其他更新程式後，再按「更新」。";
inline constexpr const char* END_OPTION_REFUSED = "設定無法使用，設備沒有變更：請修正設定後再試。";
inline constexpr const char* END_OUT_OF_MEMORY_UNCHANGED =
    "電腦記憶體不足，設備沒有變更：請關閉其他程式後，再按「更新」。";
inline constexpr const char* END_STOPPED_UNCHANGED = "更新已中止，設備沒有變更。";
inline constexpr const char* END_INTERNAL_UNCHANGED = "更新程式發生內部錯誤，設備沒有變更。";

// The detail of a box about the update files: where they were looked for.
inline constexpr const char* FILES_FOLDER = "更新檔應放在這個資料夾：";
// On Windows, when the bootloader is attached but cannot be opened (another program holds it).
// Broken into lines of its own after punctuation: the system's box breaks a line of Chinese that
// is too long for it anywhere, inside a word too.
inline constexpr const char* WINDOWS_ACCESS_HELP = "設備已連接，但無法開啟：\n"
                                                   "可能有其他程式正在使用它。\n"
                                                   "\n"
                                                   "請關閉其他使用此設備的程式\n"
                                                   "（例如另一個更新程式），再按「更新」。";
// The copy entry of the system menu (Windows) and the context menu (Qt), and its answers.
inline constexpr const char* COPY_RECORD_ENTRY = "複製最近一次更新紀錄(&C)";
inline constexpr const char* RECORD_COPIED =
    "已複製最近一次更新紀錄。\n請貼到給客服的訊息或電子郵件中。";
inline constexpr const char* RECORD_NOT_COPIED = "無法複製更新紀錄到剪貼簿，請稍後再試。";
inline constexpr const char* NO_RECORD = "目前還沒有更新紀錄可以複製。";
// The box when the job itself failed unexpectedly (the technical reason follows as its detail).
inline constexpr const char* JOB_CRASHED = "更新程式發生內部錯誤，更新已中止。";

} // namespace quarvo::windowtext

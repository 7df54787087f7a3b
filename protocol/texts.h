// Every text the update job and the bootloader commands show, in UTF-8, kept here once. The
// windows' own texts are with the windows; what a second updater is told is with the guard.
#pragma once

#include "device_state.h"

#include <optional>

namespace quarvo::text {

inline constexpr const char* CONNECT_FAILED = "設備連線失敗! 請檢查USB連接。";
// The bootloader is attached but may not be opened (permissions, another program holds it): the
// cable is not what needs checking.
inline constexpr const char* OPEN_REFUSED = "設備已連接，但無法開啟!";
// Several bootloaders are attached and none was chosen: nothing is sent to any of them, since
// nobody could tell afterwards which one was updated.
inline constexpr const char* SEVERAL_DEVICES = "接上了多個設備! 更新時只能接上一個設備。";
// The device chosen by its path or serial number is not attached.
inline constexpr const char* CHOSEN_DEVICE_MISSING = "找不到指定的設備!";
inline constexpr const char* ERASE_COMMAND_ERROR = "清除命令錯誤";
inline constexpr const char* RESTART_COMMAND_ERROR = "復位命令錯誤";
inline constexpr const char* ERASING = "正在清除...";
inline constexpr const char* ERASE_READ_ERROR = "讀取清除訊息錯誤!";
inline constexpr const char* WRITE_COMMAND_ERROR = "寫入命令錯誤";
inline constexpr const char* WRITING = "正在寫入資料庫...";
inline constexpr const char* WRITE_DATA_ERROR = "寫入資料錯誤";
inline constexpr const char* TOO_LARGE = "資料量過大!";
inline constexpr const char* REGION_ERASE_FAILED = "寫入資料庫 清除Flash失敗!";
inline constexpr const char* REGION_WRITE_FAILED = "資料庫寫入失敗!";
inline constexpr const char* REGION_WRITE_OK = "資料庫寫入成功!";
// The program's region (its code and the image header that describes it) in its own words, so
// that the status line never names the database while the program is written.
inline constexpr const char* WRITING_CODE = "正在寫入程式碼...";
inline constexpr const char* CODE_ERASE_FAILED = "寫入程式碼 清除Flash失敗!";
inline constexpr const char* CODE_WRITE_FAILED = "程式碼寫入失敗!";
inline constexpr const char* CODE_WRITE_OK = "程式碼寫入成功!";
inline constexpr const char* UPDATE_OK = "更新成功!";
inline constexpr const char* RESTART_FAILED = "重新啟動設備失敗!";
inline constexpr const char* MISSING_DATABASE = "Can't find car_data.bin";
inline constexpr const char* MISSING_CODE = "Can't find code_data.bin";
inline constexpr const char* EMPTY_DATABASE = "car_data.bin 檔案是空的";
inline constexpr const char* EMPTY_CODE = "code_data.bin 檔案是空的";
inline constexpr const char* NO_MEMORY = "記憶體不足, 無法讀取更新檔";

// The texts of one region's write: while its data goes out, and how the region write ended.
struct RegionTexts {
    const char* writing;
    const char* eraseFailed;
    const char* writeFailed;
    const char* written;
};
inline constexpr RegionTexts DATABASE_TEXTS{WRITING, REGION_ERASE_FAILED, REGION_WRITE_FAILED,
                                            REGION_WRITE_OK};
inline constexpr RegionTexts PROGRAM_TEXTS{WRITING_CODE, CODE_ERASE_FAILED, CODE_WRITE_FAILED,
                                           CODE_WRITE_OK};

// The program and its header are told as the program; the database, and a write of no region of
// the job's (a command used on its own), as the database.
constexpr const RegionTexts& regionTexts(std::optional<DeviceRegion> region)
{
    return region == DeviceRegion::Program || region == DeviceRegion::Header ? PROGRAM_TEXTS
                                                                             : DATABASE_TEXTS;
}

} // namespace quarvo::text

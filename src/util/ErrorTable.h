#ifndef QK_UTIL_ERRORTABLE_H
#define QK_UTIL_ERRORTABLE_H

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "util/ErrorCodes.h"

namespace qk {
namespace util {

// Host programs print these texts in fixed-width columns, so every text keeps
// the trailing spaces of its band; the stored length is that padded width.
// The texts are GBK bytes because that is what the host programs display.
struct ErrorText {
    ErrorCode code;
    std::string_view gbk;      // the text without its padding
    std::size_t storedLength;  // bytes including the trailing spaces
};

// clang-format off
inline constexpr std::array<ErrorText, 61> kChineseErrorTexts = {{
    // 操作成功
    {kOk, "\xb2\xd9\xd7\xf7\xb3\xc9\xb9\xa6", 18},
    // 初始化通信端口失败
    {kPortInitFailed, "\xb3\xf5\xca\xbc\xbb\xaf\xcd\xa8\xd0\xc5\xb6\xcb\xbf\xda\xca\xa7\xb0\xdc", 18},
    // 关闭通信端口失败
    {kPortCloseFailed, "\xb9\xd8\xb1\xd5\xcd\xa8\xd0\xc5\xb6\xcb\xbf\xda\xca\xa7\xb0\xdc", 18},
    // 指定的端口未打开
    {kPortNotOpen, "\xd6\xb8\xb6\xa8\xb5\xc4\xb6\xcb\xbf\xda\xce\xb4\xb4\xf2\xbf\xaa", 18},
    // 设备未连接
    {kNotConnected, "\xc9\xe8\xb1\xb8\xce\xb4\xc1\xac\xbd\xd3", 18},
    // 端口通讯发生错误
    {kPortError, "\xb6\xcb\xbf\xda\xcd\xa8\xd1\xb6\xb7\xa2\xc9\xfa\xb4\xed\xce\xf3", 18},
    // 设备模块无响应
    {kModuleNoResponse, "\xc9\xe8\xb1\xb8\xc4\xa3\xbf\xe9\xce\xde\xcf\xec\xd3\xa6", 18},
    // 设置端口属性失败
    {kPortSettingsFailed, "\xc9\xe8\xd6\xc3\xb6\xcb\xbf\xda\xca\xf4\xd0\xd4\xca\xa7\xb0\xdc", 18},
    // 参数错误
    {kBadParameter, "\xb2\xce\xca\xfd\xb4\xed\xce\xf3", 18},
    // 通讯模式错误，暂时只支持COM/USB口通讯
    {kBadCommMode, "\xcd\xa8\xd1\xb6\xc4\xa3\xca\xbd\xb4\xed\xce\xf3\xa3\xac\xd4\xdd\xca\xb1\xd6\xbb\xd6\xa7\xb3\xd6" "COM/USB\xbf\xda\xcd\xa8\xd1\xb6", 37},
    // 不支持的串口波特率
    {kBadBaudRate, "\xb2\xbb\xd6\xa7\xb3\xd6\xb5\xc4\xb4\xae\xbf\xda\xb2\xa8\xcc\xd8\xc2\xca", 18},
    // 无效的句柄
    {kInvalidHandle, "\xce\xde\xd0\xa7\xb5\xc4\xbe\xe4\xb1\xfa", 18},
    // 数据长度错误
    {kBadLength, "\xca\xfd\xbe\xdd\xb3\xa4\xb6\xc8\xb4\xed\xce\xf3", 18},
    // 加解密失败
    {kCipherFailed, "\xbc\xd3\xbd\xe2\xc3\xdc\xca\xa7\xb0\xdc", 18},
    // 非法的密码类型
    {kBadKeyType, "\xb7\xc7\xb7\xa8\xb5\xc4\xc3\xdc\xc2\xeb\xc0\xe0\xd0\xcd", 18},
    // 不支持的卡座编号
    {kBadSlot, "\xb2\xbb\xd6\xa7\xb3\xd6\xb5\xc4\xbf\xa8\xd7\xf9\xb1\xe0\xba\xc5", 18},
    // 不支持的卡片类型
    {kBadCardType, "\xb2\xbb\xd6\xa7\xb3\xd6\xb5\xc4\xbf\xa8\xc6\xac\xc0\xe0\xd0\xcd", 18},
    // 寻卡模式不合法
    {kBadRequestMode, "\xd1\xb0\xbf\xa8\xc4\xa3\xca\xbd\xb2\xbb\xba\xcf\xb7\xa8", 18},
    // 块号不合法
    {kBadBlock, "\xbf\xe9\xba\xc5\xb2\xbb\xba\xcf\xb7\xa8", 18},
    // 扇区号不合法
    {kBadSector, "\xc9\xc8\xc7\xf8\xba\xc5\xb2\xbb\xba\xcf\xb7\xa8", 18},
    // 非值存储区域
    {kNotValueBlock, "\xb7\xc7\xd6\xb5\xb4\xe6\xb4\xa2\xc7\xf8\xd3\xf2", 18},
    // 地址越界
    {kAddressOutOfRange, "\xb5\xd8\xd6\xb7\xd4\xbd\xbd\xe7", 18},
    // 缓冲区溢出
    {kBufferOverflow, "\xbb\xba\xb3\xe5\xc7\xf8\xd2\xe7\xb3\xf6", 18},
    // 命令不支持
    {kNotSupported, "\xc3\xfc\xc1\xee\xb2\xbb\xd6\xa7\xb3\xd6", 18},
    // CPU卡复位出错
    {kCpuResetFailed, "CPU\xbf\xa8\xb8\xb4\xce\xbb\xb3\xf6\xb4\xed", 21},
    // CPU卡APDU失败
    {kCpuApduFailed, "CPU\xbf\xa8" "APDU\xca\xa7\xb0\xdc", 21},
    // 未检测到卡片
    {kNoCardDetected, "\xce\xb4\xbc\xec\xb2\xe2\xb5\xbd\xbf\xa8\xc6\xac", 21},
    // 卡座有卡未上电
    {kCardNotPowered, "\xbf\xa8\xd7\xf9\xd3\xd0\xbf\xa8\xce\xb4\xc9\xcf\xb5\xe7", 21},
    // 无卡
    {kNoCard, "\xce\xde\xbf\xa8", 21},
    // 验证失败
    {kAuthFailed, "\xd1\xe9\xd6\xa4\xca\xa7\xb0\xdc", 21},
    // 卡片尚未被认证
    {kNotAuthenticated, "\xbf\xa8\xc6\xac\xc9\xd0\xce\xb4\xb1\xbb\xc8\xcf\xd6\xa4", 21},
    // 值溢出错误
    {kValueOverflow, "\xd6\xb5\xd2\xe7\xb3\xf6\xb4\xed\xce\xf3", 21},
    // 调用restore函数出错
    {kRestoreFailed, "\xb5\xf7\xd3\xc3restore\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 调用transfer函数出错
    {kTransferFailed, "\xb5\xf7\xd3\xc3transfer\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 调用read函数出错
    {kReadFailed, "\xb5\xf7\xd3\xc3read\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 调用write函数出错
    {kWriteFailed, "\xb5\xf7\xd3\xc3write\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 调用increment函数出错
    {kIncrementFailed, "\xb5\xf7\xd3\xc3increment\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 调用decrement函数出错
    {kDecrementFailed, "\xb5\xf7\xd3\xc3" "decrement\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 调用LOADKEY函数出错
    {kLoadKeyFailed, "\xb5\xf7\xd3\xc3LOADKEY\xba\xaf\xca\xfd\xb3\xf6\xb4\xed", 21},
    // 防冲突失败
    {kAnticollFailed, "\xb7\xc0\xb3\xe5\xcd\xbb\xca\xa7\xb0\xdc", 21},
    // 选卡失败
    {kSelectFailed, "\xd1\xa1\xbf\xa8\xca\xa7\xb0\xdc", 21},
    // 存储卡错误计数等于0
    {kMemCardLocked, "\xb4\xe6\xb4\xa2\xbf\xa8\xb4\xed\xce\xf3\xbc\xc6\xca\xfd\xb5\xc8\xd3\xda" "0", 21},
    // 存储卡密码错误
    {kMemCardBadPassword, "\xb4\xe6\xb4\xa2\xbf\xa8\xc3\xdc\xc2\xeb\xb4\xed\xce\xf3", 21},
    // 存储卡读失败
    {kMemCardReadFailed, "\xb4\xe6\xb4\xa2\xbf\xa8\xb6\xc1\xca\xa7\xb0\xdc", 21},
    // 存储卡写失败
    {kMemCardWriteFailed, "\xb4\xe6\xb4\xa2\xbf\xa8\xd0\xb4\xca\xa7\xb0\xdc", 21},
    // 存储卡地址溢出
    {kMemCardAddressOverflow, "\xb4\xe6\xb4\xa2\xbf\xa8\xb5\xd8\xd6\xb7\xd2\xe7\xb3\xf6", 21},
    // 非GB2312字符
    {kNotGb2312, "\xb7\xc7GB2312\xd7\xd6\xb7\xfb", 21},
    // 主机不支持GB2312编码
    {kNoGb2312Encoding, "\xd6\xf7\xbb\xfa\xb2\xbb\xd6\xa7\xb3\xd6GB2312\xb1\xe0\xc2\xeb", 21},
    // 显示的信息太长
    {kTextTooLong, "\xcf\xd4\xca\xbe\xb5\xc4\xd0\xc5\xcf\xa2\xcc\xab\xb3\xa4", 21},
    // 用户取消密码输入
    {kPinCancelled, "\xd3\xc3\xbb\xa7\xc8\xa1\xcf\xfb\xc3\xdc\xc2\xeb\xca\xe4\xc8\xeb", 37},
    // 用户密码输入操作超时
    {kPinTimeout, "\xd3\xc3\xbb\xa7\xc3\xdc\xc2\xeb\xca\xe4\xc8\xeb\xb2\xd9\xd7\xf7\xb3\xac\xca\xb1", 37},
    // 未处于密码输入状态
    {kNotInPinEntry, "\xce\xb4\xb4\xa6\xd3\xda\xc3\xdc\xc2\xeb\xca\xe4\xc8\xeb\xd7\xb4\xcc\xac", 37},
    // 输入密码还未完成，返回按键个数、*号串
    {kPinIncomplete, "\xca\xe4\xc8\xeb\xc3\xdc\xc2\xeb\xbb\xb9\xce\xb4\xcd\xea\xb3\xc9\xa3\xac\xb7\xb5\xbb\xd8\xb0\xb4\xbc\xfc\xb8\xf6\xca\xfd\xa1\xa2*\xba\xc5\xb4\xae", 37},
    // 写配置信息失败
    {kConfigWriteFailed, "\xd0\xb4\xc5\xe4\xd6\xc3\xd0\xc5\xcf\xa2\xca\xa7\xb0\xdc", 14},
    // 读卡器未知错误
    {kReaderUnknownError, "\xb6\xc1\xbf\xa8\xc6\xf7\xce\xb4\xd6\xaa\xb4\xed\xce\xf3", 14},
    // 通讯数据格式错误
    {kBadFrame, "\xcd\xa8\xd1\xb6\xca\xfd\xbe\xdd\xb8\xf1\xca\xbd\xb4\xed\xce\xf3", 16},
    // 操作超时
    {kTimeout, "\xb2\xd9\xd7\xf7\xb3\xac\xca\xb1", 8},
    // 值操作失败
    {kValueOpFailed, "\xd6\xb5\xb2\xd9\xd7\xf7\xca\xa7\xb0\xdc", 10},
    // 缺少密钥
    {kKeyMissing, "\xc8\xb1\xc9\xd9\xc3\xdc\xd4\xbf", 8},
    // 磁条卡数据错误
    {kMagStripeError, "\xb4\xc5\xcc\xf5\xbf\xa8\xca\xfd\xbe\xdd\xb4\xed\xce\xf3", 14},
    // 通信协议不支持
    {kProtocolNotSupported, "\xcd\xa8\xd0\xc5\xd0\xad\xd2\xe9\xb2\xbb\xd6\xa7\xb3\xd6", 14},
}};
// clang-format on

// What a code outside 0..-60 reads as in either table.
inline constexpr std::string_view kChineseFallbackText =
    "\xce\xb4\xd6\xaa\xb4\xed\xce\xf3";  // 未知错误
inline constexpr std::string_view kEnglishFallbackText = "unknown";

// The padded width that every text of a code's band shares; codes -53 to -60
// were never padded, so their width is their own length.
constexpr std::size_t paddedWidth(const ErrorText& entry) {
    const int code = entry.code;
    if (code == kBadCommMode || (code <= kPinCancelled && code >= kPinIncomplete)) {
        return 37;
    }
    if (code <= kOk && code >= kNotSupported) {
        return 18;
    }
    if (code <= kCpuResetFailed && code >= kTextTooLong) {
        return 21;
    }
    return entry.gbk.size();
}

constexpr bool errorTableIsConsistent() {
    for (std::size_t i = 0; i < kChineseErrorTexts.size(); ++i) {
        const ErrorText& entry = kChineseErrorTexts[i];
        // Lookup indexes the table by -code, so the rows must run 0, -1, ... without gaps.
        if (entry.code != -static_cast<int>(i)) {
            return false;
        }
        if (entry.storedLength != paddedWidth(entry) || entry.gbk.size() > entry.storedLength) {
            return false;
        }
    }
    return true;
}
static_assert(kChineseErrorTexts.size() == static_cast<std::size_t>(-kLowestErrorCode) + 1,
              "one text for every code from 0 to the lowest");
static_assert(errorTableIsConsistent(), "error texts out of order or off their band width");

// The text of `code` in `table` (0 the Chinese table, any other the English
// one) into `text`: 0. Running out of memory throws with `text` untouched;
// Reader::getErrDescription maps it.
int errorDescription(int code, unsigned int table, std::string& text);

}  // namespace util
}  // namespace qk

#endif

#ifndef QKREADER_EXPORT_H
#define QKREADER_EXPORT_H

/// QK_CLASS_API marks the classes that host programs link against; everything
/// else in the library is built with hidden visibility.
#if defined(_WIN32)
#if defined(QKREADER_BUILD)
#define QK_CLASS_API __declspec(dllexport)
#else
#define QK_CLASS_API __declspec(dllimport)
#endif
#else
#define QK_CLASS_API __attribute__((visibility("default")))
#endif

#endif

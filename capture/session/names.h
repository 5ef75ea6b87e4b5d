// Name and number helpers of the capture program.
//
// A file name in the program's own form (an xname) uses "/" between
// directories and "." before the extension. Every name operation works on
// the three parts s_name_split cuts:
//   path       everything up to and including the last "/" (empty if none)
//   name       after the last "/", up to the last "." that follows it
//   extension  after that last "." without the dot; "." when the name ends
//              in a dot, so that an explicitly empty extension survives a
//              split followed by a join
// None of these functions keeps state; only s_xname_next_nr looks at the
// file system.
#pragma once

#include <QString>

// ---- numbers -------------------------------------------------------------

QString s_num(long n);                   // "-12"
QString s_hex(long n);                   // "$ff", "$-ff"
QString s_znum(long n, long width);      // "0007"; "00-5" for -5 at width 4
QString s_zhex(long n, long width);      // "$00ff"; the "$" is not counted
QString s_znum_lim(long n, long width);  // as s_znum, or width many "#" if longer
// Moves a trailing run of digits from s into n ('take0041' -> 'take', 41).
void s_strnum_split(QString &s, long &n);

// ---- names ---------------------------------------------------------------

// Collapses runs of "/" to one, except a "//" that begins at index 0 or 1.
QString s_name_normalize(const QString &name);
void s_name_split(const QString &full, QString &path, QString &name, QString &ext);
QString s_name_concat(const QString &path, const QString &name, const QString &ext);

QString s_path_of(const QString &full);
QString s_name_of(const QString &full);
QString s_ext_of(const QString &full);
QString s_xname_of(const QString &full);  // the file name without its directory
QString s_ext_concat(const QString &name, const QString &ext);
QString s_dir_concat(const QString &dir, const QString &name);
QString s_replace_ext(const QString &full, const QString &ext);
// full itself when it has a real extension, else full with ext.
QString s_default_ext(const QString &full, const QString &ext);

// The capture file numbering: puts the next number that no ".dib" or ".avi"
// file uses into xname (at least four digits) and stores it through nr.
// With keep the current number is offered first.
void s_xname_next_nr(QString &xname, long *nr, bool keep);

// Conversions between the program's and the system's form of a name; the
// same on this platform.
QString s_xname2os(const QString &xname);
QString s_os2xname(const QString &osname);

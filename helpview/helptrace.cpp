/*
 * Looks up the path once per process, then opens, appends to and closes the file for each line.
 */
#include "helpview/helptrace.h"

#include <QFile>

void helpTrace(const QString &line)
{
    static const QString path = qEnvironmentVariable("VMHELP_TRACE");
    if (path.isEmpty())
        return;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write((line + QLatin1Char('\n')).toUtf8());
}

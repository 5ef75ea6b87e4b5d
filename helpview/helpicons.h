// The tool bar and Go menu pictures of the help viewer, drawn at run time.
#pragma once

#include <QIcon>

QIcon backIcon();
QIcon forwardIcon();
QIcon homeIcon();

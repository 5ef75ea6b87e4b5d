// The tool bar and Go menu pictures of the help viewer, drawn at run time.
#pragma once

#include <QIcon>

// The tables below are laid out by hand, one record or picture row a line.
// clang-format off

QIcon backIcon();
QIcon forwardIcon();
QIcon homeIcon();
// clang-format on

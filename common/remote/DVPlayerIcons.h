// The transport icons of the remote control tool bar: two-colour images
// (one colour and transparent) in XPM form.
#pragma once

// The tables below are laid out by hand, one record or picture row a line.
// clang-format off

namespace DVPlayerIcons {

// triangle pointing right
inline const char *const playp[] = {
    "20 17 2 1",
    "  c None",
    ". c #000000",
    "                    ",
    "                    ",
    "     .              ",
    "     ...            ",
    "     ....           ",
    "     ......         ",
    "     ........       ",
    "     .........      ",
    "     ...........    ",
    "     .........      ",
    "     ........       ",
    "     ......         ",
    "     ....           ",
    "     ...            ",
    "     .              ",
    "                    ",
    "                    "
};

// square, 11 x 11
inline const char *const stopp[] = {
    "20 17 2 1",
    "  c None",
    ". c #000000",
    "                    ",
    "                    ",
    "                    ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "    ...........     ",
    "                    ",
    "                    ",
    "                    "
};

// bar, then a triangle pointing left
inline const char *const back[] = {
    "20 17 2 1",
    "  c None",
    ". c #000000",
    "                    ",
    "                    ",
    "                    ",
    "   ..          .    ",
    "   ..        ...    ",
    "   ..      .....    ",
    "   ..     ......    ",
    "   ..   ........    ",
    "   .. ..........    ",
    "   ..   ........    ",
    "   ..     ......    ",
    "   ..      .....    ",
    "   ..        ...    ",
    "   ..          .    ",
    "                    ",
    "                    ",
    "                    "
};

// triangle pointing left, then a bar
inline const char *const fback[] = {
    "20 17 2 1",
    "  c None",
    ". c #000000",
    "                    ",
    "                    ",
    "                    ",
    "            . ..    ",
    "          ... ..    ",
    "        ..... ..    ",
    "       ...... ..    ",
    "     ........ ..    ",
    "   .......... ..    ",
    "     ........ ..    ",
    "       ...... ..    ",
    "        ..... ..    ",
    "          ... ..    ",
    "            . ..    ",
    "                    ",
    "                    ",
    "                    "
};

// triangle pointing right, then a bar
inline const char *const forw[] = {
    "20 17 2 1",
    "  c None",
    ". c #000000",
    "                    ",
    "                    ",
    "                    ",
    "    .          ..   ",
    "    ...        ..   ",
    "    .....      ..   ",
    "    ......     ..   ",
    "    ........   ..   ",
    "    .......... ..   ",
    "    ........   ..   ",
    "    ......     ..   ",
    "    .....      ..   ",
    "    ...        ..   ",
    "    .          ..   ",
    "                    ",
    "                    ",
    "                    "
};

// bar, then a triangle pointing right
inline const char *const fforw[] = {
    "20 17 2 1",
    "  c None",
    ". c #000000",
    "                    ",
    "                    ",
    "                    ",
    "   ..  .            ",
    "   ..  ...          ",
    "   ..  .....        ",
    "   ..  ......       ",
    "   ..  ........     ",
    "   ..  ..........   ",
    "   ..  ........     ",
    "   ..  ......       ",
    "   ..  .....        ",
    "   ..  ...          ",
    "   ..  .            ",
    "                    ",
    "                    ",
    "                    "
};

// filled disc, 12 pixels across
inline const char *const ppaus[] = {
    "18 18 2 1",
    "  c None",
    ". c #000000",
    "                  ",
    "                  ",
    "                  ",
    "       ....       ",
    "     ........     ",
    "    ..........    ",
    "    ..........    ",
    "   ............   ",
    "   ............   ",
    "   ............   ",
    "   ............   ",
    "    ..........    ",
    "    ..........    ",
    "     ........     ",
    "       ....       ",
    "                  ",
    "                  ",
    "                  "
};

// red filled disc, 12 pixels across
inline const char *const prec[] = {
    "18 18 2 1",
    "  c None",
    ". c #ff0000",
    "                  ",
    "                  ",
    "                  ",
    "       ....       ",
    "     ........     ",
    "    ..........    ",
    "    ..........    ",
    "   ............   ",
    "   ............   ",
    "   ............   ",
    "   ............   ",
    "    ..........    ",
    "    ..........    ",
    "     ........     ",
    "       ....       ",
    "                  ",
    "                  ",
    "                  "
};

}  // namespace DVPlayerIcons
// clang-format on

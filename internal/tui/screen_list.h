// The wizard's screens, in the order it walks them. A new screen is one
// X(Name) here and one screen_<name>.cpp that defines Model::k<Name>Screen,
// its row (screen_row.h); the enum, the model's declarations and the table
// are made from this list, so a screen without its row fails to link.
#pragma once

#define TQR_TUI_SCREENS(X) \
  X(Welcome)               \
  X(System)                \
  X(Host)                  \
  X(Discover)              \
  X(Cert)                  \
  X(Creds)                 \
  X(Login)                 \
  X(Summary)

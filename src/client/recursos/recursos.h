// Resource identifiers shared by VornSuporte.rc and the code that loads them.
#pragma once

#define IDI_APLICATIVO 1

// When this program was built ("yyyy/mm/dd, hh:nn:ss"), written by the build itself.
#pragma once

const char* BuildStampText();

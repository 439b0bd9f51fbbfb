// brevimo: the window program. It answers --help and --version; Qt's options apply otherwise.
#include "ui/application.h"

int main(int argc, char** argv) { return brevimo::RunApplication(argc, argv); }

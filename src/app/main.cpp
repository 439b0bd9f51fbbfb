// brevimo: the window program. It reads no command line of its own (Qt's options apply).
#include "ui/application.h"

int main(int argc, char** argv) { return brevimo::RunApplication(argc, argv); }

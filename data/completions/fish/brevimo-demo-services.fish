# fish completion for brevimo-demo-services: its options and a FILE for --public and --keyed.
complete -c brevimo-demo-services -f
complete -c brevimo-demo-services -s h -l help -d 'Show the help and exit'
complete -c brevimo-demo-services -l version -d 'Show the version and exit'
complete -c brevimo-demo-services -l port-base -x -d 'Service N listens on port N + this'
complete -c brevimo-demo-services -l delay -x -d 'Wait MS milliseconds before every answer'
complete -c brevimo-demo-services -l limits -x -d 'Keep the public services limits, windows divided by N'
complete -c brevimo-demo-services -l print-config -d 'Print the settings file for these services'
complete -c brevimo-demo-services -l public -r -F -d 'With --print-config: print FILE pointed here'
complete -c brevimo-demo-services -l keyed -r -F -d 'With --print-config: print FILE (keyed.ini) pointed here'

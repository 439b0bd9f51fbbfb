# fish completion for brevimo-cli: its options, a FILE for --config, a folder for --qr-dir, N (1
# to 64) for --jobs.
# No option takes a service name; addresses and links are left to the user.
complete -c brevimo-cli -f
complete -c brevimo-cli -s h -l help -d 'Show the help and exit'
complete -c brevimo-cli -l version -d 'Show the version and exit'
complete -c brevimo-cli -l config -r -F -d 'Read the settings from FILE'
complete -c brevimo-cli -l raw -d 'Print the output box bytes exactly (code page 936, CR LF)'
complete -c brevimo-cli -l json -d 'Print one JSON object a line per address'
complete -c brevimo-cli -l parallel -d 'Ask the services at once'
complete -c brevimo-cli -l no-check -d 'Show each link without checking where it leads'
complete -c brevimo-cli -l no-history -d 'Record nothing in the history of runs'
complete -c brevimo-cli -s j -l jobs -x -a '(seq 1 64)' -d 'Shorten up to N addresses at once'
complete -c brevimo-cli -l list-services -d 'Print the settings in force and the services, and exit'
complete -c brevimo-cli -l check-services -d 'Ask every service to shorten a test address'
complete -c brevimo-cli -l expand -d 'Follow each link hop by hop and print where it leads'
complete -c brevimo-cli -l timeout -x -d 'Give up on a service after this many seconds'
complete -c brevimo-cli -s v -l verbose -d 'Write each service outcome to standard error'
complete -c brevimo-cli -l qr -d 'Draw each link QR code after it on the terminal'
complete -c brevimo-cli -l qr-dir -x -a '(__fish_complete_directories)' -d 'Write each link QR code to DIR/A-NAME.png'

// card_list.h — the sound card list, read by the FM-1's link and the MIDI
// controllers alike to find their raw MIDI devices: where the list and the
// devices are, and what a line of the list says. Pure functions of their text
// but for the two paths, which are read once from the environment.
#pragma once

// Where the raw MIDI devices are found, read once from the environment with the
// handheld's locations as defaults: the sound card list (TUMBLE_ASOUND_CARDS,
// "/proc/asound/cards") and the folder of the raw MIDI devices "midiC%dD0"
// (TUMBLE_SND_DIR, "/dev/snd"). Settings for porting and tests.
const char* midi_cards_path(void);
const char* midi_snd_dir(void);
// Any card's first line (" N [" at its start): 1 with *card set, 0 for any other
// line, such as the description under each card.
int card_first_line(const char* line, int* card);
// 1 with *card set when the line is a card's first line and names the FM-1
// ("FM-1", or "[FM1" as the short name); 0 for any other line. The FM-1's link
// looks for this card, the controllers leave it out.
int fm1_card_line(const char* line, int* card);
// The card's name from its first line, at most size - 1 printable characters:
// the long name after " - " (" 1 [nanoKEY2      ]: USB-Audio - nanoKEY2" gives
// "nanoKEY2"), else the short one in the brackets, trimmed. 0 for any other
// line, or one with no name.
int card_name(const char* line, char* name, int size);
// The card of the first such line of the list file `path`; -1 when the file does
// not open, no line names the FM-1, or that line's number is negative.
int fm1_find_card(const char* path);

export const termsDe = `# {{GAME_NAME}} – Nutzungsbedingungen

Version {{TERMS_VERSION}}

**Dies ist eine Übersetzung. Bei Abweichungen zwischen dieser Übersetzung und der englischen
Fassung gilt die englische Fassung.**

Diese Bedingungen gelten für den {{GAME_NAME}}-Launcher, für die Spielserver, die
{{NETWORK_NAME}} für {{GAME_NAME}} betreibt, und für die {{REALM_LABEL}}s, die Spielende über
den Launcher hosten. Wenn du ein Konto erstellst oder spielst, stimmst du ihnen zu.

## 1. Was {{GAME_NAME}} ist

{{GAME_NAME}} ist ein kostenloses, inoffizielles Community-Projekt, das von {{NETWORK_NAME}}
betrieben wird. Es steht in keiner Verbindung zu den Inhabern von Quellmark und wird von ihnen
weder unterstützt noch gebilligt. Du musst die Spieldateien, mit denen du spielst, besitzen oder
auf andere Weise rechtmäßig innehaben; der Launcher gibt dir kein Recht daran.

Der Launcher ist freie Software unter der GNU Affero General Public License v3.0, die auch für
die Software gilt, von der er abstammt. {{ATTRIBUTION}} {{MODIFIED_NOTICE}}

## 2. Wer es nutzen darf

Du musst mindestens **{{MINIMUM_AGE}} Jahre alt** sein, um ein Konto zu erstellen oder auf
{{GAME_NAME}} zu spielen. Schreibt das Recht deines Wohnorts für die Zustimmung zu diesen
Bedingungen ein höheres Alter vor, gilt dieses.

## 3. Dein Konto

- Behalte dein Passwort und deine Anmeldemethoden für dich; du bist für alles verantwortlich,
  was mit deinem Konto geschieht.
- Gib eine echte E-Mail-Adresse an, die du liest, damit wir dir Codes und Hinweise senden
  können.
- Eine Person, ein Konto: Teile, verkaufe oder übergib kein Konto.
- Wähle einen Benutzernamen, der andere nicht beleidigt, sich nicht als jemand anderes ausgibt
  und nicht in die Irre führt.
- Du kannst dein Konto jederzeit auf der Kontoseite des Launchers löschen.

## 4. Kostenloser Dienst ohne Echtgeldwert

{{GAME_NAME}} kostet nichts. Gegenstände, Währungen, Fortschritt und alles andere in
{{GAME_NAME}} haben keinen Echtgeldwert, können nicht für Geld gekauft oder verkauft werden und
geben dir kein Eigentum und kein sonstiges Recht.

## 5. Verhaltensregeln

Du darfst nicht:

1. schummeln, Bots verwenden oder das Spiel oder den Launcher verändern, um dir einen unfairen
   Vorteil zu verschaffen;
2. die Server oder den Computer oder die Verbindung anderer angreifen, überlasten oder
   ausforschen;
3. andere Spielende belästigen, bedrohen oder beleidigen oder Hass gegen jemanden schüren;
4. Inhalte teilen, die rechtswidrig sind, Minderjährige sexuell darstellen oder die Rechte
   anderer verletzen;
5. personenbezogene Daten anderer Spielender ohne deren Einwilligung sammeln;
6. Konten, Gegenstände oder Dienste gegen Echtgeld handeln;
7. dich als Team von {{NETWORK_NAME}} oder als jemand anderes ausgeben.

## 6. {{REALM_LABEL}}s

- Ein {{REALM_LABEL}} läuft auf dem PC der Person, die ihn hostet; sein Datenverkehr kann über
  unsere Server weitergeleitet werden, damit andere ihn erreichen.
- Der Host entscheidet, wer beitreten darf, und kann Spielende aus diesem Realm entfernen oder
  sperren.
- Hosts müssen diese Bedingungen einhalten und dürfen ihre Rechte nicht nutzen, um andere zu
  belästigen.
- Wir können einen Realm schließen oder jemandem das Hosten untersagen, wenn gegen diese
  Bedingungen verstoßen wird.

## 7. Lokale Server

Lokale Server werden von anderen betrieben, nicht von uns. Was dort geschieht, einschließlich
der dort gespeicherten Daten, liegt in der Verantwortung ihrer Betreiber; diese Bedingungen und
unsere Datenschutzerklärung gelten für sie nicht.

## 8. Durchsetzung

Wenn du gegen diese Bedingungen verstößt, können wir dich verwarnen, stummschalten, dein Konto
zeitweise sperren oder endgültig schließen – je nachdem, wie schwer und wie oft der Verstoß
ist. Wo möglich, nennen wir dir den Grund. Gegen eine Entscheidung kannst du dich an
{{SUPPORT_EMAIL}} wenden.

## 9. Der Dienst kann sich ändern

{{GAME_NAME}} wird von Freiwilligen „wie besehen“ angeboten. Wir können jeden Teil jederzeit
ändern, unterbrechen oder einstellen und versprechen nicht, dass er immer verfügbar oder
fehlerfrei ist.

## 10. Haftung

Soweit gesetzlich zulässig, haften wir nicht für verlorenen Fortschritt, verlorene Daten oder
mittelbare Schäden durch die Nutzung von {{GAME_NAME}}. Nichts in diesen Bedingungen beschränkt
eine Haftung, die gesetzlich nicht beschränkt werden darf.

## 11. Ende der Nutzung

Du kannst jederzeit aufhören, {{GAME_NAME}} zu spielen, und dein Konto löschen. Wir können
Konten schließen, die gegen diese Bedingungen verstoßen haben, oder den Dienst als Ganzes
einstellen; in diesem Fall kündigen wir das, wo möglich, vorher im Launcher an.

## 12. Änderungen dieser Bedingungen

Wenn sich diese Bedingungen ändern, zeigt dir der Launcher die neue Fassung, und du musst sie
akzeptieren, bevor du wieder {{GAME_NAME}} spielen kannst.

## 13. Kontakt

Fragen zu diesen Bedingungen und Einsprüche richtest du an {{SUPPORT_EMAIL}}. Fragen zu deinen
Daten richtest du an {{PRIVACY_EMAIL}}.
`;

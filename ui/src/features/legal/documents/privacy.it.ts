export const privacyIt = `# Informativa sulla privacy di {{GAME_NAME}}

Versione {{PRIVACY_VERSION}}

**Questa è una traduzione. In caso di discrepanze tra questa traduzione e la versione inglese,
prevale la versione inglese.**

Questa informativa spiega quali dati conserva {{NETWORK_NAME}} quando usi il launcher di
{{GAME_NAME}}, i nostri server di gioco e i {{REALM_LABEL}} ospitati tramite il launcher,
perché li conserviamo e che cosa puoi fare al riguardo.

Le richieste sulla privacy vanno inviate a {{PRIVACY_EMAIL}}; per ricevere aiuto con il gioco,
scrivi a {{SUPPORT_EMAIL}}. Questa informativa non riguarda i server locali, gestiti da altre
persone, né i servizi di accesso di Discord e Google, che seguono le proprie informative.

## 1. Che cosa raccogliamo

**Dati dell'account**

- il tuo indirizzo email, il tuo nome utente e il tuo nome visualizzato;
- un hash della tua password (mai la password stessa);
- l'account Discord o Google che hai collegato, se presente;
- le versioni di questi documenti che hai accettato e quando.

**Dati di gioco**

- i tuoi personaggi, i tuoi progressi e i tuoi oggetti di gioco;
- i reami che ospiti o a cui ti unisci, e la tua posizione in essi.

**Dati tecnici**

- l'indirizzo IP da cui si collegano il launcher e il gioco;
- la versione del launcher, la build del gioco e alcune informazioni di base sul tuo PC che
  stabiliscono se può ospitare un reame (memoria libera, carico del processore, velocità di
  connessione);
- i log di sessione che scegli di caricare.

## 2. Perché li usiamo

- per gestire il tuo account e permetterti di accedere;
- per far funzionare {{GAME_NAME}}, i suoi server e i reami;
- per mantenere il gioco equo e sicuro e far rispettare i termini di utilizzo;
- per trovare e correggere errori, grazie ai log che carichi.

## 3. Chi li vede

- i volontari di {{NETWORK_NAME}} che gestiscono il servizio, nella misura richiesta dal loro
  compito;
- gli altri giocatori vedono il tuo nome utente, i tuoi personaggi e la tua attività nei reami;
- l'host di un {{REALM_LABEL}} a cui ti unisci vede il tuo nome utente e che sei connesso;
- le autorità, quando la legge ci obbliga a fornirglieli.

Non vendiamo i tuoi dati e non li usiamo per la pubblicità.

## 4. Dove sono conservati

I tuoi dati sono conservati su server che noleggiamo nell'Unione europea; il traffico verso i
reami può passare per questi server.

## 5. Per quanto tempo li conserviamo

- dati dell'account: finché il tuo account esiste e fino a 30 giorni dopo la sua eliminazione;
- dati di gioco: finché il tuo account esiste;
- indirizzi IP e registri di connessione: 90 giorni;
- log di sessione caricati: 30 giorni.

## 6. Server locali

Quando giochi su un server locale, il tuo launcher comunica con quel server e non con noi. È il
suo gestore a decidere che cosa conservare; chiedi a lui.

## 7. I tuoi diritti

Puoi chiedere di accedere ai tuoi dati, correggerli, esportarli o cancellarli, e opporti al
loro utilizzo. Scrivi a {{PRIVACY_EMAIL}}. Puoi eliminare da solo il tuo account dalla pagina
Account del launcher. Puoi anche presentare reclamo a un'autorità per la protezione dei dati.

## 8. Età

{{GAME_NAME}} non è pensato per chi ha meno di {{MINIMUM_AGE}} anni. Se veniamo a sapere che un
account appartiene a un bambino più piccolo, lo eliminiamo.

## 9. Sicurezza

Le connessioni sono cifrate, le password sono conservate solo come hash e il launcher protegge
i suoi dati di accesso con l'archivio sicuro del tuo sistema. Nessun sistema è perfettamente
sicuro: se una violazione ti riguarda, te lo comunicheremo.

## 10. Dati sul tuo PC

Il launcher conserva le impostazioni, l'elenco dei server e i tuoi log di sessione nella sua
cartella dati, \`{{DATA_FOLDER}}\`. Disinstallando {{GAME_NAME}} ed
eliminando quella cartella, vengono rimossi. I log di sessione lasciano il tuo PC solo quando
li carichi.

## 11. Modifiche

Quando questa informativa cambia, il launcher di {{GAME_NAME}} ti mostra la nuova versione, che
devi accettare prima di poter giocare di nuovo a {{GAME_NAME}}. Le domande vanno inviate a
{{SUPPORT_EMAIL}}.
`;

export const privacyPtBr = `# Política de Privacidade de {{GAME_NAME}}

Versão {{PRIVACY_VERSION}}

**Esta é uma tradução. Em caso de divergência entre esta tradução e a versão em inglês,
prevalece a versão em inglês.**

Esta política explica quais dados {{NETWORK_NAME}} guarda quando você usa o launcher de
{{GAME_NAME}}, os nossos servidores de jogo e os {{REALM_LABEL}}s hospedados pelo launcher, por
que os guardamos e o que você pode fazer a respeito.

Pedidos sobre privacidade devem ser enviados para {{PRIVACY_EMAIL}}; para ajuda com o jogo,
escreva para {{SUPPORT_EMAIL}}. Esta política não se aplica a servidores locais, operados por
outras pessoas, nem aos serviços de login do Discord e do Google, que seguem as próprias
políticas.

## 1. O que coletamos

**Dados da conta**

- seu e-mail, seu nome de usuário e seu nome de exibição;
- um hash da sua senha (nunca a senha em si);
- a conta do Discord ou do Google que você vinculou, se houver;
- as versões destes documentos que você aceitou e quando.

**Dados do jogo**

- seus personagens, seu progresso e seus itens no jogo;
- os reinos que você hospeda ou dos quais participa, e sua situação neles.

**Dados técnicos**

- o endereço IP de onde o launcher e o jogo se conectam;
- a versão do launcher, a build do jogo e informações básicas do seu PC que definem se ele pode
  hospedar um reino (memória livre, carga do processador, velocidade da conexão);
- os logs de sessão que você decidir enviar para nós.

## 2. Para que os usamos

- para manter sua conta e permitir que você faça login;
- para operar {{GAME_NAME}}, seus servidores e os reinos;
- para manter o jogo justo e seguro e aplicar os termos de uso;
- para encontrar e corrigir falhas, com os logs que você envia.

## 3. Quem os vê

- os voluntários de {{NETWORK_NAME}} que operam o serviço, na medida em que a tarefa deles
  exigir;
- outros jogadores veem seu nome de usuário, seus personagens e sua atividade nos reinos;
- o anfitrião de um {{REALM_LABEL}} em que você entra vê seu nome de usuário e que você está
  conectado;
- autoridades, quando a lei nos obrigar a fornecê-los.

Não vendemos seus dados nem os usamos para publicidade.

## 4. Onde ficam armazenados

Seus dados ficam em servidores que alugamos na União Europeia; o tráfego para os reinos pode
passar por esses servidores.

## 5. Por quanto tempo os guardamos

- dados da conta: enquanto sua conta existir e por até 30 dias depois de excluída;
- dados do jogo: enquanto sua conta existir;
- endereços IP e registros de conexão: 90 dias;
- logs de sessão enviados: 30 dias.

## 6. Servidores locais

Quando você joga em um servidor local, seu launcher se comunica com esse servidor, e não
conosco. Quem o opera decide o que guardar; pergunte a essa pessoa.

## 7. Seus direitos

Você pode pedir para acessar, corrigir, exportar ou excluir seus dados e se opor ao uso deles.
Escreva para {{PRIVACY_EMAIL}}. Você mesmo pode excluir sua conta na página Conta do launcher.
Você também pode reclamar a uma autoridade de proteção de dados.

## 8. Idade

{{GAME_NAME}} não se destina a menores de {{MINIMUM_AGE}} anos. Se soubermos que uma conta
pertence a uma criança mais nova, nós a excluiremos.

## 9. Segurança

As conexões são criptografadas, as senhas são guardadas apenas como hash e o launcher protege
seus dados de login com o armazenamento seguro do seu sistema. Nenhum sistema é totalmente
seguro: se um vazamento afetar você, avisaremos.

## 10. Dados no seu PC

O launcher guarda as configurações, a lista de servidores e seus logs de sessão na pasta de
dados dele, \`{{DATA_FOLDER}}\`. Desinstalar {{GAME_NAME}} e excluir essa
pasta os remove. Os logs de sessão só saem do seu PC quando você os envia.

## 11. Alterações

Quando esta política mudar, o launcher de {{GAME_NAME}} mostrará a nova versão, e você
precisará aceitá-la antes de poder jogar {{GAME_NAME}} novamente. Dúvidas devem ser enviadas
para {{SUPPORT_EMAIL}}.
`;
